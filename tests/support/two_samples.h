// A data set of two samples and no variants, for tests that write
// sample-wise exports.
#ifndef __KALDEN_TESTS_TWO_SAMPLES_H__
#define __KALDEN_TESTS_TWO_SAMPLES_H__

#include "dataset/io.h"

namespace testutil {

struct TwoSamples : public TORVEL::cIO {
	TORVEL::xSample X_a, X_b;
	TwoSamples() {
		X_a.S_FID = "F1"; X_a.S_IID = "I1";
		X_b.S_FID = "F2"; X_b.S_IID = "I2";
		Xa_sample = { &X_a, &X_b };
		N_sample = 2;
	}
	const char* getFormat() override { return "io.test"; }
};

} // namespace testutil

#endif
