// Enumerator of the k-of-n combinations of the items 0..n-1 in lexicographic
// order, handed out in batches.
#ifndef __KALDEN_UTILS_COMB_H__
#define __KALDEN_UTILS_COMB_H__

namespace TORVEL {

class cComb {
	unsigned char B_flag;  // cleared by init
	unsigned int N_n;      // number of items
	unsigned int N_k;      // size of a combination
	unsigned int* Na_cur;  // next combination to hand out (k ascending items)
public:
	cComb();                          // no combination yet
	cComb(unsigned k, unsigned n);    // init(k, n)
	~cComb();
	cComb(const cComb&) = delete;
	cComb& operator=(const cComb&) = delete;

	// Starts at the combination 0, 1, ..., k-1.
	void init(unsigned k, unsigned n);
	// Writes up to count next combinations, combination i at
	// out + i x stride (a stride of 0 means k); returns how many were
	// written, 0 once exhausted. With k = 0 there is no combination and
	// with k > n the enumeration is exhausted from the start. Halts when
	// called before init or after uninit.
	unsigned get(unsigned count, unsigned* out, unsigned stride = 0);
	// Releases the current combination.
	void uninit();
};

} // namespace TORVEL

#endif
