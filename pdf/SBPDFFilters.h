// Stream filters of the PDF layer: Flate (zlib) in both directions and the PNG predictors of
// cross-reference streams and Flate-coded data.
//
// Adding a signature: the widget layer compresses its appearance streams with TElPDFStream::Compress, which
// uses PDFDeflate.
#pragma once

#include <cstdint>

#include "common/Bytes.h"

namespace zs {

// Inflates zlib data; "Decompression error: %s" on damage or when the output would pass `maxOutput` bytes.
// Output grows with the data actually inflated, never with a number claimed by the input.
ByteArray PDFInflate(const ByteArray& data, int64_t maxOutput);
// zlib, level 6.
ByteArray PDFDeflate(const ByteArray& data);
// Undoes /Predictor (1 = none, 10 and above = PNG per row of `columns` + 1 bytes).
ByteArray PDFUndoPredictor(ByteArray data, int64_t predictor, int64_t columns);

}  // namespace zs
