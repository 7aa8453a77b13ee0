// Storage of the sample and family registries: a record pool for the nodes
// of the two maps, and the short pointer lists of the records.
//
// cRegPool hands out fixed-size pieces carved from large blocks; a piece
// given back joins a free list of its size and is handed out again. Blocks
// grow from 64 KiB to 64 MiB, the large ones advised for huge pages: a
// registry of a million samples is a million small nodes, and first touches
// of fresh small pages were what building it spent its time on. Blocks are
// released with the pool, never before. Not thread-safe: one pool serves the
// maps of one dataset, which only one thread changes at a time.
//
// cRegAlloc<T> is the allocator of those maps. It shares the pool (a
// shared_ptr, so nodes never outlive their blocks, whichever owner goes
// first); a default-made allocator has no pool and uses operator new, so a
// map made without one behaves as a plain std::map. The allocator moves with
// the container on swap, move and copy assignment. Large requests (more
// than 1 KiB) always use operator new.
//
// cPtrList<T> is a vector of pointers for the lists of a record (children,
// mates, co-twins): 8 bytes, null until the first element; cPtrList<T, true>
// (a family's founders, most often one) is 16 bytes and holds one element in
// place, more on the heap. Both offer the vector operations those lists use
// (push_back, erase, clear, size, indexing, pointer iterators); copies are
// deep, moves steal.
#ifndef __KALDEN_DATASET_IO_REGPOOL_H__
#define __KALDEN_DATASET_IO_REGPOOL_H__

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace TORVEL {

class cRegPool {
public:
	cRegPool();
	cRegPool(const cRegPool&) = delete;
	cRegPool& operator=(const cRegPool&) = delete;
	~cRegPool();
	// A piece of N_bytes (a multiple of 16, at most MAX_PIECE), 16-aligned
	void* take(size_t N_bytes);
	// Gives back a piece taken with the same size
	void give(void* Vp, size_t N_bytes);
	// Bytes of the blocks held
	uint64_t held() const { return N_held; }
	// A number no other pool of the process has had, and the number of
	// pieces taken and given back so far: while both read the same, no node
	// of a map of this pool was made or freed
	uint64_t serial() const { return N_serial; }
	uint64_t changes() const { return N_changes; }
	static const size_t MAX_PIECE = 1024;
private:
	struct xFree {
		size_t N_size;
		void* Vp_head;
	};
	std::vector<void*> Va_block;
	std::vector<xFree> Xa_free;
	char* Cp_cur = nullptr;
	char* Cp_end = nullptr;
	size_t N_nextBlock = (size_t)64 << 10;
	uint64_t N_held = 0;
	uint64_t N_serial = 0;
	uint64_t N_changes = 0;
	void _grow(size_t N_bytes);
};

template <class T>
class cRegAlloc {
public:
	typedef T value_type;
	typedef std::true_type propagate_on_container_swap;
	typedef std::true_type propagate_on_container_move_assignment;
	typedef std::true_type propagate_on_container_copy_assignment;
	typedef std::false_type is_always_equal;

	cRegAlloc() noexcept = default;
	explicit cRegAlloc(std::shared_ptr<cRegPool> Sp) noexcept : Sp_pool(std::move(Sp)) {}
	template <class U>
	cRegAlloc(const cRegAlloc<U>& X) noexcept : Sp_pool(X.pool()) {}

	T* allocate(size_t n)
	{
		const size_t N = _piece(n);
		if (N)
			return static_cast<T*>(Sp_pool->take(N));
		return static_cast<T*>(::operator new(n * sizeof(T)));
	}
	void deallocate(T* p, size_t n) noexcept
	{
		const size_t N = _piece(n);
		if (N)
			Sp_pool->give(p, N);
		else
			::operator delete(p);
	}
	const std::shared_ptr<cRegPool>& pool() const noexcept { return Sp_pool; }
	template <class U>
	bool operator==(const cRegAlloc<U>& X) const noexcept { return Sp_pool == X.pool(); }
	template <class U>
	bool operator!=(const cRegAlloc<U>& X) const noexcept { return Sp_pool != X.pool(); }

private:
	std::shared_ptr<cRegPool> Sp_pool;
	// The pool's piece size for n objects, 0 when operator new serves them
	size_t _piece(size_t n) const noexcept
	{
		if (!Sp_pool || alignof(T) > 16 || n > cRegPool::MAX_PIECE / sizeof(T))
			return 0;
		return (n * sizeof(T) + 15) & ~(size_t)15;
	}
};

// The storage of a cPtrList: B_LOCAL keeps one element in place (16 bytes),
// otherwise a single pointer to a heap block with the counts in front of the
// elements (8 bytes, null when the list never held anything).
template <class T, bool B_LOCAL>
struct xPtrStore;

template <class T>
struct xPtrStore<T, true> {
	union {
		T Xp_one;
		T* Xpa_heap;
	} X_u;
	uint32_t N_size = 0;
	uint32_t N_cap = 1;

	xPtrStore() noexcept { X_u.Xp_one = nullptr; }
	size_t size() const noexcept { return N_size; }
	size_t cap() const noexcept { return N_cap; }
	T* data() noexcept { return N_cap == 1 ? &X_u.Xp_one : X_u.Xpa_heap; }
	const T* data() const noexcept { return N_cap == 1 ? &X_u.Xp_one : X_u.Xpa_heap; }
	void setSize(size_t n) noexcept { N_size = (uint32_t)n; }
	void release() noexcept
	{
		if (N_cap > 1)
			free(X_u.Xpa_heap);
		X_u.Xp_one = nullptr;
		N_size = 0;
		N_cap = 1;
	}
	void grow(size_t n)
	{
		if (n > UINT32_MAX)
			throw std::bad_alloc();
		T* Xpa = static_cast<T*>(malloc(n * sizeof(T)));
		if (!Xpa)
			throw std::bad_alloc();
		memcpy(Xpa, data(), N_size * sizeof(T));
		if (N_cap > 1)
			free(X_u.Xpa_heap);
		X_u.Xpa_heap = Xpa;
		N_cap = (uint32_t)n;
	}
	void steal(xPtrStore& X) noexcept
	{
		X_u = X.X_u;
		N_size = X.N_size;
		N_cap = X.N_cap;
		X.X_u.Xp_one = nullptr;
		X.N_size = 0;
		X.N_cap = 1;
	}
};

template <class T>
struct xPtrStore<T, false> {
	struct xHead {
		uint64_t N_size;
		uint64_t N_cap;
	};
	xHead* Xp_head = nullptr;

	size_t size() const noexcept { return Xp_head ? (size_t)Xp_head->N_size : 0; }
	size_t cap() const noexcept { return Xp_head ? (size_t)Xp_head->N_cap : 0; }
	T* data() noexcept { return Xp_head ? reinterpret_cast<T*>(Xp_head + 1) : nullptr; }
	const T* data() const noexcept
	{
		return Xp_head ? reinterpret_cast<const T*>(Xp_head + 1) : nullptr;
	}
	void setSize(size_t n) noexcept
	{
		if (Xp_head)
			Xp_head->N_size = n;
	}
	void release() noexcept
	{
		free(Xp_head);
		Xp_head = nullptr;
	}
	void grow(size_t n)
	{
		if (n > (SIZE_MAX - sizeof(xHead)) / sizeof(T))
			throw std::bad_alloc();
		xHead* Xp = static_cast<xHead*>(realloc(Xp_head, sizeof(xHead) + n * sizeof(T)));
		if (!Xp)
			throw std::bad_alloc();
		if (!Xp_head)
			Xp->N_size = 0;
		Xp->N_cap = n;
		Xp_head = Xp;
	}
	void steal(xPtrStore& X) noexcept
	{
		Xp_head = X.Xp_head;
		X.Xp_head = nullptr;
	}
};

template <class T, bool B_LOCAL = false>
class cPtrList {
	static_assert(std::is_pointer<T>::value, "cPtrList holds pointers");
public:
	typedef T value_type;
	typedef T* iterator;
	typedef const T* const_iterator;

	cPtrList() noexcept = default;
	cPtrList(const cPtrList& X) { _assign(X); }
	cPtrList(cPtrList&& X) noexcept { X_s.steal(X.X_s); }
	cPtrList& operator=(const cPtrList& X)
	{
		if (this != &X)
			_assign(X);
		return *this;
	}
	cPtrList& operator=(cPtrList&& X) noexcept
	{
		if (this != &X) {
			X_s.release();
			X_s.steal(X.X_s);
		}
		return *this;
	}
	~cPtrList() { X_s.release(); }

	size_t size() const noexcept { return X_s.size(); }
	bool empty() const noexcept { return X_s.size() == 0; }
	T* data() noexcept { return X_s.data(); }
	const T* data() const noexcept { return X_s.data(); }
	T* begin() noexcept { return data(); }
	T* end() noexcept { return data() + size(); }
	const T* begin() const noexcept { return data(); }
	const T* end() const noexcept { return data() + size(); }
	T& operator[](size_t i) noexcept { return data()[i]; }
	const T& operator[](size_t i) const noexcept { return data()[i]; }
	T& front() noexcept { return data()[0]; }
	T& back() noexcept { return data()[size() - 1]; }

	void push_back(T p)
	{
		const size_t n = X_s.size();
		if (n == X_s.cap())
			X_s.grow(n ? 2 * n : 1);
		data()[n] = p;
		X_s.setSize(n + 1);
	}
	void reserve(size_t n)
	{
		if (n > X_s.cap())
			X_s.grow(n);
	}
	// Removes the element at pos; returns the position of the next one
	T* erase(T* pos) noexcept
	{
		const size_t n = size(), k = (size_t)(pos - begin());
		for (size_t i = k; i + 1 < n; i++)
			data()[i] = data()[i + 1];
		X_s.setSize(n - 1);
		return pos;
	}
	void clear() noexcept { X_s.setSize(0); }

private:
	xPtrStore<T, B_LOCAL> X_s;

	void _assign(const cPtrList& X)
	{
		X_s.setSize(0);
		if (X.empty())
			return;
		reserve(X.size());
		memcpy(data(), X.data(), X.size() * sizeof(T));
		X_s.setSize(X.size());
	}
};

} // namespace TORVEL

#endif
