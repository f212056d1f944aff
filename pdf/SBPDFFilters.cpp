/*
 * Turns Flate data into plain bytes and back through zlib, and undoes the PNG row filters that can
 * lie beneath the compression. No state is kept between calls; a caller undoing both layers
 * inflates first and hands the result to the predictor step. Bad input and zlib failures are
 * thrown as EElPDFError with the stream error code.
 */
#include "pdf/SBPDFFilters.h"

#include <zlib.h>

#include <cstdlib>
#include <string>

#include "pdf/SBPDFErrors.h"

namespace zs {

namespace {
UString Num(int64_t v) { return FromAscii(std::to_string(v)); }
}  // namespace

ByteArray PDFInflate(const ByteArray& data, int64_t maxOutput) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EElPDFError(u"Decompression error: init", SB_PDF_ERROR_STREAM);
  ByteArray out;
  uint8_t chunk[1 << 15];
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = sizeof chunk - z.avail_out;
    out.insert(out.end(), chunk, chunk + got);
    // The test follows the append, so the array can pass the limit by at most one 32 KB chunk.
    // inflateEnd has to run before the throw, or zlib's state leaks.
    if (static_cast<int64_t>(out.size()) > maxOutput) {
      inflateEnd(&z);
      throw EElPDFError(u"Decompression error: data too large", SB_PDF_ERROR_STREAM);
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated data: keep what was inflated
    if (rc != Z_OK) {
      const std::string msg = z.msg ? z.msg : std::to_string(rc);
      inflateEnd(&z);
      throw EElPDFError(u"Decompression error: " + FromAscii(msg), SB_PDF_ERROR_STREAM);
    }
    if (got == 0 && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return out;
}

ByteArray PDFDeflate(const ByteArray& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  ByteArray out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK)
    throw EElPDFError(u"Compression error", SB_PDF_ERROR_STREAM);
  out.resize(size);
  return out;
}

ByteArray PDFUndoPredictor(ByteArray data, int64_t predictor, int64_t columns) {
  if (predictor == 1) return data;
  if (predictor < 10) throw EElPDFError(u"Unsupported predictor algorithm: " + Num(predictor), SB_PDF_ERROR_STREAM);
  if (columns < 1 || columns > (1 << 20)) throw EElPDFError(u"Invalid PNG data", SB_PDF_ERROR_STREAM);
  // A row is one filter byte and `columns` data bytes: with 4 columns, ten input bytes are two
  // rows and give eight bytes.
  const size_t row = static_cast<size_t>(columns) + 1;
  if (data.size() % row != 0) throw EElPDFError(u"Invalid PNG data", SB_PDF_ERROR_STREAM);
  const size_t cols = row - 1;
  ByteArray out;
  out.reserve(data.size() / row * cols);
  ByteArray prev(cols, 0), cur(cols);
  for (size_t r = 0; r < data.size() / row; ++r) {
    const uint8_t* in = data.data() + r * row;
    const uint8_t filter = in[0];
    for (size_t i = 0; i < cols; ++i) {
      // a is the byte to the left, b the one above, c the one above left, 0 beyond the edges. Sums
      // wrap at 256: filter 2 with x = 10 below 250 gives 4.
      const int a = i ? cur[i - 1] : 0, b = prev[i], c = i ? prev[i - 1] : 0;
      const uint8_t x = in[i + 1];
      switch (filter) {
        case 0: cur[i] = x; break;
        case 1: cur[i] = static_cast<uint8_t>(x + a); break;
        case 2: cur[i] = static_cast<uint8_t>(x + b); break;
        case 3: cur[i] = static_cast<uint8_t>(x + ((a + b) >> 1)); break;
        // Paeth: the neighbour nearest to a + b - c, ties going to a, then b. For a = 10, b = 20,
        // c = 12, p is 18 and b wins.
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          cur[i] = static_cast<uint8_t>(x + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
          break;
        }
        default: throw EElPDFError(u"Unsupported PNG predictor: " + Num(filter), SB_PDF_ERROR_STREAM);
      }
    }
    out.insert(out.end(), cur.begin(), cur.end());
    prev = cur;
  }
  return out;
}

}  // namespace zs
