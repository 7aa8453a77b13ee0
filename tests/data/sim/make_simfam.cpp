// One-off maker of the simulated family set simfam.{bed,bim,fam} (see
// make_simfam_mendel.sh); tests/analyses/relatedness/test_simfam.cpp rebuilds the same set
// and compares it with these files.
#include "analyses/relatedness/simfam.h"
#include "core/option.h"
#include "support/testutil.h"
using namespace TORVEL;
int main(int argc, char** argv)
{
	testutil::parseOptions({ "--seed", "7", "--out", argv[1] });
	simOptions() = xSimOptions();
	simOptions().B_szvar = true;
	simOptions().N_szvar = 200;
	simOptions().B_extfam = true;
	simOptions().B_nsim = true;
	simOptions().N_nsim = 20;
	cSimFamIO C(nullptr, 0);
	C.exportBED(1, nullptr, nullptr);
	return argc > 2;
}
