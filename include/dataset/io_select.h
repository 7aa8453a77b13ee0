// Selection steps that only option names outside the option table switch on:
// the variant subset file and the allele flip. The dataset's selection
// (cIO::_initFilterings) calls them when such an option is present.
#ifndef __KALDEN_DATASET_IO_SELECT_H__
#define __KALDEN_DATASET_IO_SELECT_H__

#include "dataset/io.h"

namespace TORVEL {

// Reads a "Variants subset file": the first token of every line goes into
// Xs_out. An empty line stops the run, naming the line and the file (the
// stream skips blank lines itself under --passemptyline).
void loadVariantSubset(const char* S_path, xStrSet& Xs_out);
// The flip value must be four characters; it becomes the value of --acgt
// (record and member), announced with the four translations.
void applyFlip(const char* S_value);
// The value text of an option in force ("" for an assigned option that holds
// no text), or null when the option is not assigned or the option table does
// not define it.
const char* assignedText(const char* S_name);

} // namespace TORVEL

#endif
