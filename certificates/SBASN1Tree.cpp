/*
 * Keeps an ASN.1 element tree in memory, parses BER into it from a buffer or stream, and writes it
 * back. A load runs ASN1Parser over an Input and hangs the elements under the root; each primitive
 * holds its contents in a data source backed by a buffer, a shared reference, a stream range or a
 * callback. A save uses a TagEncoder, which sizes a constructed root's whole tree before writing
 * it to a Sink. Sizing and writing need the same Mode and an unchanged tree, because parent
 * headers carry the computed lengths.
 */
#include "certificates/SBASN1Tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace zs {

namespace {

const char16_t* const kMsgReadOnly = u"Cannot modify a read-only tag";
const char16_t* const kMsgInternal = u"Internal error";

// Number of octets the length field takes in its shortest form. Below 0x80 the length is its own
// single octet; above that, one octet states how many follow. For 300 (0x012C) the loop counts 2,
// so the result is 3: 82 01 2C.
size_t LengthOctets(uint64_t length) {
  if (length < 0x80) return 1;
  size_t n = 0;
  while (length) {
    ++n;
    length >>= 8;
  }
  return 1 + n;
}

// Guards the narrowing from 64-bit sizes: a negative value, or one beyond size_t on a 32-bit
// build, throws instead of wrapping into a wrong allocation.
size_t ToSizeT(int64_t value) {
  if (value < 0 || static_cast<uint64_t>(value) > std::numeric_limits<size_t>::max())
    throw EElASN1Error(u"Encoding does not fit in memory", SB_ASN1_ERROR_INTERNAL);
  return static_cast<size_t>(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Content holder

void TElASN1DataSource::Init(const void* data, size_t size) {
  // The octets are copied, so the caller may release its memory as soon as this returns.
  ByteArray copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  InitNoCopy(std::move(copy));
}

// Takes over the caller's vector. The assignment from a fresh object drops whatever kind of source
// was set before, including its stream, reference and flags, so that no stale state mixes with the
// new buffer.
void TElASN1DataSource::InitNoCopy(ByteArray&& bytes) {
  *this = TElASN1DataSource();
  buffer_ = std::move(bytes);
  size_ = static_cast<int64_t>(buffer_.size());
}

// Describes a range of a stream without reading it. The stream is held by plain pointer, so it
// must outlive this source. A negative size is stored as -1 and marks the range as open-ended,
// running to wherever the stream ends when asked.
void TElASN1DataSource::Init(TStream* stream, int64_t offset, int64_t size) {
  if (stream == nullptr || offset < 0) throw EElASN1Error(kMsgInternal, SB_ASN1_ERROR_INTERNAL);
  *this = TElASN1DataSource();
  type_ = dstStream;
  stream_ = stream;
  offset_ = offset;
  size_ = size < 0 ? -1 : size;
}

// Contents come from a callback at write time, but the size has to be known now, since the length
// header is written before the contents.
void TElASN1DataSource::InitVirtual(int64_t size, TVirtualDataNeeded onVirtualDataNeeded) {
  if (size < 0) throw EElASN1Error(kMsgInternal, SB_ASN1_ERROR_INTERNAL);
  *this = TElASN1DataSource();
  type_ = dstVirtual;
  size_ = size;
  virtual_ = std::move(onVirtualDataNeeded);
}

// Shares ownership of the input, so the octets stay alive even if the root that loaded them drops
// its own share. The offset is compared with the input size before it is subtracted from it, which
// keeps the unsigned difference from wrapping.
void TElASN1DataSource::InitReference(std::shared_ptr<const ByteArray> input, int64_t offset, int64_t size) {
  // A reference must lie inside the retained input; anything else is a programming fault.
  if (!input || offset < 0 || size < 0 || static_cast<uint64_t>(offset) > input->size() ||
      static_cast<uint64_t>(size) > input->size() - static_cast<uint64_t>(offset))
    throw EElASN1Error(kMsgInternal, SB_ASN1_ERROR_INTERNAL);
  *this = TElASN1DataSource();
  type_ = dstReference;
  reference_ = std::move(input);
  offset_ = offset;
  size_ = size;
}

// An open-ended range asks the stream on each call, so the answer can change between calls. With a
// stream of 100 octets and offset 30 it is 70; an offset past the end gives 0.
int64_t TElASN1DataSource::Size() const {
  if (type_ == dstStream && size_ < 0) {
    const int64_t total = stream_->Size();
    return total > offset_ ? total - offset_ : 0;
  }
  return size_;
}

// Direct pointer for contents held in memory, null for stream and virtual sources. CopyContent
// relies on that null to switch to chunked reading.
const uint8_t* TElASN1DataSource::Data() const {
  switch (type_) {
    case dstBuffer:
      return buffer_.data();
    case dstReference:
      return reference_->data() + offset_;
    default:
      return nullptr;
  }
}

// Reads up to size octets at an offset counted from the start of the contents, clamped to what
// remains: 10 octets asked at offset 95 of 100 give 5. An offset outside the contents yields 0. A
// result shorter than the clamped request means that the stream or callback ran dry.
size_t TElASN1DataSource::Read(void* buffer, size_t size, int64_t offset) const {
  const int64_t total = Size();
  if (offset < 0 || offset >= total || size == 0) return 0;
  const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), total - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  switch (type_) {
    case dstBuffer:
    case dstReference:
      std::memcpy(out, Data() + offset, n);
      return n;
    case dstStream: {
      // The stream position is set before every read, because other sources may share the stream
      // and move it. The caller's position is not restored.
      stream_->Seek(offset_ + offset, TSeekOrigin::Begin);
      const size_t got = stream_->Read(out, n);
      // The octet is blanked on its way out and stays as it is in the stream. The test on offset
      // confines this to the first octet of the contents, however the reads are split.
      if (zeroFirstOctet_ && offset == 0 && got > 0) out[0] = 0;
      return got;
    }
    case dstVirtual: {
      if (SkipVirtualData || !virtual_) return 0;
      size_t done = 0;
      // The callback may deliver less than asked, so it is called again for the rest. A return of
      // 0 ends the loop, and so does a count larger than the space offered, which is not added to
      // the total.
      while (done < n) {
        const size_t got = virtual_(out + done, n - done, offset + static_cast<int64_t>(done));
        if (got == 0 || got > n - done) break;
        done += got;
      }
      return done;
    }
  }
  return 0;
}

ByteArray TElASN1DataSource::ToBuffer() const {
  if (type_ == dstBuffer) return buffer_;
  if (type_ == dstReference) return ByteArray(Data(), Data() + size_);
  // Allocates for the stated size, then shrinks to what was really read, so a source that ends
  // early gives a shorter array and not a zero-filled tail. Callers that need the full length must
  // compare sizes.
  ByteArray out(ToSizeT(Size()));
  out.resize(Read(out.data(), out.size(), 0));
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Elements

void TElASN1CustomTag::CheckWritable() const {
  if (readOnly_) throw EElASN1Error(kMsgReadOnly, SB_ASN1_ERROR_READ_ONLY);
}

void TElASN1CustomTag::SetTagId(uint8_t tagId) {
  CheckWritable();
  tagId_ = tagId;
  // The extra identifier octets belong to the previous tag number and would otherwise be written
  // after the new one.
  highTagNumber_.clear();
}

// Writes the first identifier octet and any high-tag-number octets after it. The flag can only add
// the constructed bit: 0x04 becomes 0x24 when it is set, while a stored 0x30 stays 0x30 either
// way.
void TElASN1CustomTag::AppendIdentifier(ByteArray& out, bool constructed) const {
  out.push_back(static_cast<uint8_t>(constructed ? (tagId_ | asn1tag::kConstructedBit) : tagId_));
  out.insert(out.end(), highTagNumber_.begin(), highTagNumber_.end());
}

// The four casts here are static, so they depend on IsConstrained matching the object's concrete
// class. A mismatch in kind gives null, which lets callers test and use the result in one step.
TElASN1SimpleTag* TElASN1CustomTag::AsSimple() {
  return IsConstrained() ? nullptr : static_cast<TElASN1SimpleTag*>(this);
}
const TElASN1SimpleTag* TElASN1CustomTag::AsSimple() const {
  return IsConstrained() ? nullptr : static_cast<const TElASN1SimpleTag*>(this);
}
TElASN1ConstrainedTag* TElASN1CustomTag::AsConstrained() {
  return IsConstrained() ? static_cast<TElASN1ConstrainedTag*>(this) : nullptr;
}
const TElASN1ConstrainedTag* TElASN1CustomTag::AsConstrained() const {
  return IsConstrained() ? static_cast<const TElASN1ConstrainedTag*>(this) : nullptr;
}

void TElASN1SimpleTag::SetContent(const ByteArray& content) { SetContent(content.data(), content.size()); }

void TElASN1SimpleTag::SetContent(const void* data, size_t size) {
  CheckWritable();
  dataSource_.Init(data, size);
}

// Write access is checked when the reference is handed out, not on later changes made through it.
TElASN1DataSource& TElASN1SimpleTag::MutableDataSource() {
  CheckWritable();
  return dataSource_;
}

TElASN1ConstrainedTag::~TElASN1ConstrainedTag() {
  // A built tree may be arbitrarily deep: free it with a work list, not by recursion.
  std::vector<std::unique_ptr<TElASN1CustomTag>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<TElASN1CustomTag> tag = std::move(pending.back());
    pending.pop_back();
    if (auto* c = tag->AsConstrained()) {
      // The grandchildren move to the work list before their parent is destroyed, so its own
      // destructor finds no children and the calls never nest more than one level.
      for (auto& child : c->children_) pending.push_back(std::move(child));
      c->children_.clear();
    }
  }
}

// Appends an empty element and returns its index. Indexes are positions in the child list, so they
// shift when an earlier field is removed.
size_t TElASN1ConstrainedTag::AddField(bool constrained) {
  CheckWritable();
  if (constrained)
    children_.push_back(std::make_unique<TElASN1ConstrainedTag>());
  else
    children_.push_back(std::make_unique<TElASN1SimpleTag>());
  return children_.size() - 1;
}

size_t TElASN1ConstrainedTag::AddSimpleField(uint8_t tagId, const ByteArray& value) {
  return AddSimpleField(tagId, value.data(), value.size());
}

// Takes a slice of the value and clamps it instead of failing. From 5 octets, start 3 and count 10
// give the last 2; start 9 is pulled back to 5 and gives an empty field.
size_t TElASN1ConstrainedTag::AddSimpleField(uint8_t tagId, const ByteArray& value, size_t startIndex,
                                             size_t count) {
  if (startIndex > value.size()) startIndex = value.size();
  count = std::min(count, value.size() - startIndex);
  return AddSimpleField(tagId, value.data() + startIndex, count);
}

size_t TElASN1ConstrainedTag::AddSimpleField(uint8_t tagId, const void* data, size_t size) {
  CheckWritable();
  auto tag = std::make_unique<TElASN1SimpleTag>(tagId);
  tag->SetContent(data, size);
  children_.push_back(std::move(tag));
  return children_.size() - 1;
}

// Takes ownership of the element. Null is refused here because the encoder and Dump dereference
// every child without a test.
size_t TElASN1ConstrainedTag::AddTag(std::unique_ptr<TElASN1CustomTag> tag) {
  CheckWritable();
  if (!tag) throw EElASN1Error(kMsgInternal, SB_ASN1_ERROR_INTERNAL);
  children_.push_back(std::move(tag));
  return children_.size() - 1;
}

// An index past the end gives null, and GetSimple and GetConstrained pass that on. They therefore
// return null both for an absent field and for one of the other kind.
TElASN1CustomTag* TElASN1ConstrainedTag::GetField(size_t index) const {
  return index < children_.size() ? children_[index].get() : nullptr;
}

TElASN1SimpleTag* TElASN1ConstrainedTag::GetSimple(size_t index) const {
  TElASN1CustomTag* tag = GetField(index);
  return tag ? tag->AsSimple() : nullptr;
}

TElASN1ConstrainedTag* TElASN1ConstrainedTag::GetConstrained(size_t index) const {
  TElASN1CustomTag* tag = GetField(index);
  return tag ? tag->AsConstrained() : nullptr;
}

bool TElASN1ConstrainedTag::RemoveField(size_t index) {
  CheckWritable();
  if (index >= children_.size()) return false;
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Empties the child list but leaves the retained input and the last error alone; ResetForLoad
// clears those too.
void TElASN1ConstrainedTag::Clear() {
  CheckWritable();
  // Reuse the destructor's work list for deep trees.
  TElASN1ConstrainedTag drop;
  drop.children_ = std::move(children_);
  children_.clear();
}

// Gives every load a clean start. MaxSimpleTagLength is left untouched, so a limit set before the
// load still applies to it.
void TElASN1ConstrainedTag::ResetForLoad() {
  CheckWritable();
  Clear();
  buffer_.reset();
  lastErrorCode_ = 0;
  lastErrorMessage_.clear();
}

// ---------------------------------------------------------------------------------------------------------------
// Writing. Sizes are computed in one post-order pass, then the encoding is written in one pre-order pass; both
// use explicit stacks, so a deep tree built by a caller cannot exhaust the machine stack.

namespace {

// Destination of an encoding. Stream returns null unless the sink wraps a stream; only the layout
// that goes back to patch its length asks for it, and that layout is chosen in stream mode alone.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Put(const void* data, size_t size) = 0;
  void Put(const ByteArray& bytes) { Put(bytes.data(), bytes.size()); }
  virtual TStream* Stream() { return nullptr; }
};

class BufferSink : public Sink {
 public:
  BufferSink(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(const void* data, size_t size) override {
    // used_ never exceeds capacity_, so the subtraction cannot wrap. The check fires if the
    // contents turn out longer than the size computed beforehand.
    if (size > capacity_ - used_) throw EElASN1Error(kMsgInternal, SB_ASN1_ERROR_INTERNAL);
    if (size) std::memcpy(out_ + used_, data, size);
    used_ += size;
  }
  size_t Used() const { return used_; }

 private:
  uint8_t* out_;
  size_t capacity_;
  size_t used_ = 0;
};

// Appends after whatever the array already holds, which lets WriteTo add an encoding to existing
// output.
class ByteArraySink : public Sink {
 public:
  explicit ByteArraySink(ByteArray& out) : out_(out) {}
  void Put(const void* data, size_t size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }

 private:
  ByteArray& out_;
};

class StreamSink : public Sink {
 public:
  explicit StreamSink(TStream& stream) : stream_(stream) {}
  void Put(const void* data, size_t size) override {
    if (size) stream_.Write(data, size);
  }
  TStream* Stream() override { return &stream_; }

 private:
  TStream& stream_;
};

}  // namespace

namespace {

// The mode affects the layout and therefore the sizes: fragmenting by FragmentSize alone and the
// patched four-octet length occur in Stream mode only.
enum class Mode { Buffer, Stream };

// How a primitive element is laid out.
enum class SimpleForm { Raw, Definite, Chunked, Streamed84 };

// The decision for one primitive. chunkSize has a meaning only for the Chunked form.
struct SimpleLayout {
  SimpleForm form = SimpleForm::Definite;
  int64_t contentSize = 0;
  int64_t chunkSize = 0;
};

}  // namespace

// State of a single save. For a constructed root, ComputeSizes has to run before Write, since each
// definite header looks up its content size and the lookup throws for an element that was not
// measured. A primitive root needs no such pass.
class TagEncoder {
 public:
  explicit TagEncoder(Mode mode) : mode_(mode) {}

  // Both SimpleSize and WriteSimple decide through this method. If they chose separately, a header
  // could announce a length that the written octets do not match.
  static SimpleLayout Layout(const TElASN1SimpleTag& tag, Mode mode) {
    SimpleLayout l;
    l.contentSize = tag.DataSource().Size();
    if (!tag.WriteHeader()) {
      l.form = SimpleForm::Raw;
    } else if (tag.UndefSize() || (mode == Mode::Stream && tag.FragmentSize > 0)) {
      // A primitive cannot have an indefinite length; its indefinite form is a constructed string of chunks.
      l.form = SimpleForm::Chunked;
      // Without a fragment size the contents form one chunk. The minimum of 1 keeps empty contents
      // from causing a division by zero in SimpleSize; they then produce no chunk at all.
      l.chunkSize = tag.FragmentSize > 0 ? tag.FragmentSize : std::max<int64_t>(l.contentSize, 1);
    } else if (mode == Mode::Stream && tag.DataSource().Type() == dstStream && OpenEnded(tag) &&
               l.contentSize <= 0xFFFFFFFFLL) {
      // The limit of 0xFFFFFFFF is the largest length that fits the four length octets; larger
      // contents fall back to the Definite form.
      l.form = SimpleForm::Streamed84;
    }
    return l;
  }

  static bool OpenEnded(const TElASN1SimpleTag& tag);

  static int64_t SimpleSize(const TElASN1SimpleTag& tag, Mode mode) {
    const SimpleLayout l = Layout(tag, mode);
    const int64_t id = static_cast<int64_t>(IdSize(tag));
    switch (l.form) {
      case SimpleForm::Raw:
        return l.contentSize;
      case SimpleForm::Definite:
        return id + static_cast<int64_t>(LengthOctets(static_cast<uint64_t>(l.contentSize))) + l.contentSize;
      case SimpleForm::Streamed84:
        // The 5 is the 0x84 octet plus its four length octets, used even when the length would fit
        // in fewer.
        return id + 5 + l.contentSize;
      case SimpleForm::Chunked: {
        // Starts with the outer identifier, the 0x80 octet and the two closing zeros. For 10
        // octets in chunks of 4 with a one-octet identifier: 4, plus two full chunks of 6, plus a
        // last chunk of 1 + 1 + 2, is 20.
        int64_t total = id + 1 + 2;
        const int64_t full = l.contentSize / l.chunkSize, rest = l.contentSize % l.chunkSize;
        const int64_t perFull = id + static_cast<int64_t>(LengthOctets(static_cast<uint64_t>(l.chunkSize))) +
                                l.chunkSize;
        total += full * perFull;
        if (rest) total += id + static_cast<int64_t>(LengthOctets(static_cast<uint64_t>(rest))) + rest;
        return total;
      }
    }
    return 0;
  }

  static size_t IdSize(const TElASN1CustomTag& tag);
  static void Identifier(const TElASN1CustomTag& tag, ByteArray& out, bool constructed);

  // Sizes of every element below (and including) `root`.
  void ComputeSizes(const TElASN1CustomTag& root) {
    // One open constructed element: the next child to visit and the encoded size of the children
    // handled so far.
    struct Frame {
      const TElASN1ConstrainedTag* tag;
      size_t next;
      int64_t sum;
    };
    if (const auto* s = root.AsSimple()) {
      sizes_[&root] = SimpleSize(*s, mode_);
      return;
    }
    std::vector<Frame> stack{{root.AsConstrained(), 0, 0}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.tag->Count()) {
        const TElASN1CustomTag* child = f.tag->GetField(f.next++);
        if (const auto* s = child->AsSimple()) {
          const int64_t size = SimpleSize(*s, mode_);
          sizes_[child] = size;
          f.sum += size;
        } else {
          // Pushing may move the stack's storage and leave f dangling, so nothing touches f
          // between here and the next turn of the loop.
          stack.push_back({child->AsConstrained(), 0, 0});
        }
        continue;
      }
      // All children are measured by now. The values are copied out because pop_back ends the life
      // of the frame that f refers to.
      const TElASN1ConstrainedTag* done = f.tag;
      const int64_t content = f.sum;
      int64_t size = content;
      if (done->WriteHeader()) {
        const int64_t id = static_cast<int64_t>(IdSize(*done));
        // The indefinite form costs one octet for 0x80 and two for the end marker. A definite
        // element with 5 octets of content and a one-octet identifier comes to 1 + 1 + 5 = 7. An
        // element without a header counts as its content alone.
        size = done->UndefSize() ? id + 1 + content + 2
                                 : id + static_cast<int64_t>(LengthOctets(static_cast<uint64_t>(content))) + content;
      }
      contentSizes_[done] = content;
      sizes_[done] = size;
      stack.pop_back();
      // The finished element's full size becomes part of its parent's content.
      if (!stack.empty()) stack.back().sum += size;
    }
  }

  int64_t SizeOf(const TElASN1CustomTag& tag) const { return sizes_.at(&tag); }
  int64_t ContentSizeOf(const TElASN1ConstrainedTag& tag) const { return contentSizes_.at(&tag); }

  // Walks the tree in the order of the output, writing each header before the children. With
  // contentOnly the root's own header and end marker are left out, while its descendants keep
  // theirs; for a primitive root the flag has no effect.
  void Write(const TElASN1CustomTag& root, Sink& sink, bool contentOnly = false) {
    if (const auto* s = root.AsSimple()) {
      WriteSimple(*s, sink);
      return;
    }
    struct Frame {
      const TElASN1ConstrainedTag* tag;
      size_t next;
      // Remembers whether a header was allowed on entry, so that the end marker is written only
      // for an element whose indefinite header was.
      bool header;
    };
    std::vector<Frame> stack;
    auto enter = [&](const TElASN1ConstrainedTag* c, bool header) {
      if (header && c->WriteHeader()) {
        ByteArray h;
        Identifier(*c, h, true);
        if (c->UndefSize())
          h.push_back(0x80);
        else
          asn1::AppendLength(h, static_cast<uint64_t>(ContentSizeOf(*c)));
        sink.Put(h);
      }
      stack.push_back({c, 0, header});
    };
    enter(root.AsConstrained(), !contentOnly);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.tag->Count()) {
        const TElASN1CustomTag* child = f.tag->GetField(f.next++);
        if (const auto* s = child->AsSimple())
          WriteSimple(*s, sink);
        else
          enter(child->AsConstrained(), true);
        continue;
      }
      // Same conditions as on entry: an end marker without a matching 0x80 header would close some
      // outer element instead.
      if (f.header && f.tag->WriteHeader() && f.tag->UndefSize()) {
        static const uint8_t eoc[2] = {0, 0};
        sink.Put(eoc, 2);
      }
      stack.pop_back();
    }
  }

 private:
  // Copies count octets of the contents, starting at from. Contents in memory go out in one piece;
  // others pass through a buffer of at most kASN1StreamChunkSize octets, so a large stream range
  // is never held whole.
  void CopyContent(const TElASN1SimpleTag& tag, Sink& sink, int64_t from, int64_t count) {
    const TElASN1DataSource& ds = tag.DataSource();
    if (const uint8_t* p = ds.Data()) {
      sink.Put(p + from, ToSizeT(count));
      return;
    }
    if (ds.Type() == dstVirtual && ds.SkipVirtualData) return;  // header only: the caller writes the rest
    ByteArray chunk(static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(kASN1StreamChunkSize))));
    int64_t done = 0;
    while (done < count) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(chunk.size())));
      const size_t got = ds.Read(chunk.data(), want, from + done);
      // The header with the announced length is already written, so a short read cannot be
      // tolerated. Output written up to this point stays in the sink.
      if (got != want) throw EElASN1Error(u"Element contents ended early", SB_ASN1_ERROR_INTERNAL);
      sink.Put(chunk.data(), got);
      done += static_cast<int64_t>(got);
    }
  }

  // Writes one primitive in the form that Layout picks. The layout is fixed before
  // OnContentWriteBegin runs, so a change made to the contents in that callback comes too late for
  // the length. OnContentWriteEnd is not reached if writing throws.
  void WriteSimple(const TElASN1SimpleTag& tag, Sink& sink) {
    const SimpleLayout l = Layout(tag, mode_);
    if (tag.OnContentWriteBegin) tag.OnContentWriteBegin(tag);
    ByteArray h;
    switch (l.form) {
      case SimpleForm::Raw:
        CopyContent(tag, sink, 0, l.contentSize);
        break;
      case SimpleForm::Definite:
        Identifier(tag, h, false);
        asn1::AppendLength(h, static_cast<uint64_t>(l.contentSize));
        sink.Put(h);
        CopyContent(tag, sink, 0, l.contentSize);
        break;
      case SimpleForm::Chunked: {
        // The outer element carries the constructed bit and the chunks inside carry the plain
        // identifier: an OCTET STRING becomes 24 80, then 04 pieces, then 00 00.
        Identifier(tag, h, true);
        h.push_back(0x80);
        sink.Put(h);
        for (int64_t at = 0; at < l.contentSize; at += l.chunkSize) {
          // The last chunk takes the remainder: 10 octets in chunks of 4 are written as 4, 4 and
          // 2.
          const int64_t n = std::min(l.chunkSize, l.contentSize - at);
          ByteArray ch;
          Identifier(tag, ch, false);
          asn1::AppendLength(ch, static_cast<uint64_t>(n));
          sink.Put(ch);
          CopyContent(tag, sink, at, n);
        }
        static const uint8_t eoc[2] = {0, 0};
        sink.Put(eoc, 2);
        break;
      }
      case SimpleForm::Streamed84: {
        // The size of an open-ended stream range is only known once it is copied: write a four-octet length
        // placeholder, copy, then go back and fill in the real length.
        TStream* out = sink.Stream();
        Identifier(tag, h, false);
        h.push_back(0x84);
        h.resize(h.size() + 4, 0);
        sink.Put(h);
        // The position is taken after the header went out, so four back from it is the first
        // length octet. This form needs an output stream that can seek.
        const int64_t placeholder = out->Position() - 4;
        const TElASN1DataSource& ds = tag.DataSource();
        ByteArray chunk(kASN1StreamChunkSize);
        int64_t copied = 0;
        // Reads until the source reports its end instead of stopping at the predicted size, so
        // that growth of the stream is noticed by the comparison below.
        for (;;) {
          const size_t got = ds.Read(chunk.data(), chunk.size(), copied);
          if (got == 0) break;
          sink.Put(chunk.data(), got);
          copied += static_cast<int64_t>(got);
          if (copied > 0xFFFFFFFFLL) throw EElASN1Error(u"Element contents too large", SB_ASN1_ERROR_INTERNAL);
        }
        // Parent lengths were computed from the predicted size; a stream that changed meanwhile would corrupt them.
        if (copied != l.contentSize) throw EElASN1Error(u"Element contents changed while writing",
                                                        SB_ASN1_ERROR_INTERNAL);
        const int64_t end = out->Position();
        // Most significant octet first, as lengths are encoded: 300 becomes 00 00 01 2C.
        const uint8_t len[4] = {static_cast<uint8_t>(copied >> 24), static_cast<uint8_t>(copied >> 16),
                                static_cast<uint8_t>(copied >> 8), static_cast<uint8_t>(copied)};
        out->Seek(placeholder, TSeekOrigin::Begin);
        out->Write(len, 4);
        // Returns to the end of the contents; the next element would otherwise overwrite what was
        // just copied.
        out->Seek(end, TSeekOrigin::Begin);
        break;
      }
    }
    if (tag.OnContentWriteEnd) tag.OnContentWriteEnd(tag);
  }

  Mode mode_;
  // Both maps are keyed by element address, so they hold only as long as the tree is neither
  // changed nor freed during the save.
  std::unordered_map<const TElASN1CustomTag*, int64_t> sizes_;
  std::unordered_map<const TElASN1ConstrainedTag*, int64_t> contentSizes_;
};

// Fills the private fields of the elements directly, bypassing the setters and their read-only
// check.
class ASN1Parser {
 public:
  class Input;
  static int64_t Parse(TElASN1ConstrainedTag& root, Input& in, bool single, bool readOnly);
};

size_t TagEncoder::IdSize(const TElASN1CustomTag& tag) { return tag.IdentifierSize(); }
void TagEncoder::Identifier(const TElASN1CustomTag& tag, ByteArray& out, bool constructed) {
  tag.AppendIdentifier(out, constructed);
}
bool TagEncoder::OpenEnded(const TElASN1SimpleTag& tag) {
  // Only a stream range without a stated size is open-ended.
  return tag.DataSource().IsOpenEnded();
}

// Follows a two-call protocol. On entry size is the capacity; if it is too small or the buffer is
// null, size receives the need, nothing is written and the result is false. On success size
// becomes the number of octets written.
bool TElASN1CustomTag::SaveToBuffer(void* buffer, size_t& size) const {
  TagEncoder enc(Mode::Buffer);
  enc.ComputeSizes(*this);
  const int64_t needed = enc.SizeOf(*this);
  // An empty encoding needs no buffer; anything else does.
  if ((buffer == nullptr && needed > 0) || static_cast<uint64_t>(needed) > size) {
    size = ToSizeT(needed);
    return false;
  }
  BufferSink sink(static_cast<uint8_t*>(buffer), size);
  enc.Write(*this, sink);
  size = sink.Used();
  return true;
}

ByteArray TElASN1CustomTag::SaveToBytes() const {
  ByteArray out;
  WriteTo(out);
  return out;
}

// Matches WriteTo and SaveToBuffer. SaveToStream may produce a different length, since it can
// fragment the contents or use a four-octet length.
int64_t TElASN1SimpleTag::EncodedSize() const { return TagEncoder::SimpleSize(*this, Mode::Buffer); }

void TElASN1SimpleTag::WriteTo(ByteArray& out) const {
  TagEncoder enc(Mode::Buffer);
  ByteArraySink sink(out);
  enc.Write(*this, sink);
}

void TElASN1SimpleTag::SaveToStream(TStream& stream) const {
  TagEncoder enc(Mode::Stream);
  StreamSink sink(stream);
  enc.Write(*this, sink);
}

int64_t TElASN1ConstrainedTag::EncodedSize() const {
  TagEncoder enc(Mode::Buffer);
  enc.ComputeSizes(*this);
  return enc.SizeOf(*this);
}

// Size of the children's encodings together, without this element's own header or end marker.
int64_t TElASN1ConstrainedTag::ContentEncodedSize() const {
  TagEncoder enc(Mode::Buffer);
  enc.ComputeSizes(*this);
  return enc.ContentSizeOf(*this);
}

void TElASN1ConstrainedTag::WriteTo(ByteArray& out) const {
  TagEncoder enc(Mode::Buffer);
  enc.ComputeSizes(*this);
  // The size is known in advance, so the array grows at most once while the many small pieces are
  // appended.
  out.reserve(out.size() + ToSizeT(enc.SizeOf(*this)));
  ByteArraySink sink(out);
  enc.Write(*this, sink);
}

void TElASN1ConstrainedTag::SaveToStream(TStream& stream) const {
  TagEncoder enc(Mode::Stream);
  // Sizes are computed in Stream mode here because the layouts differ from Buffer mode; mixing the
  // two would put wrong lengths into the parent headers.
  enc.ComputeSizes(*this);
  StreamSink sink(stream);
  enc.Write(*this, sink);
}

// Same size protocol as SaveToBuffer, applied to the children alone.
bool TElASN1ConstrainedTag::SaveContentToBuffer(void* buffer, size_t& size) const {
  TagEncoder enc(Mode::Buffer);
  enc.ComputeSizes(*this);
  const int64_t needed = enc.ContentSizeOf(*this);
  if ((buffer == nullptr && needed > 0) || static_cast<uint64_t>(needed) > size) {
    size = ToSizeT(needed);
    return false;
  }
  BufferSink sink(static_cast<uint8_t*>(buffer), size);
  enc.Write(*this, sink, /*contentOnly=*/true);
  size = sink.Used();
  return true;
}

// Lists the elements below this one, a line each, in document order. Offsets, depths and header
// sizes are those recorded by the parser, so they describe the loaded input and not what a save
// would produce.
std::string TElASN1ConstrainedTag::Dump() const {
  std::string out;
  struct Frame {
    const TElASN1ConstrainedTag* tag;
    size_t next;
  };
  std::vector<Frame> stack{{this, 0}};
  char line[160];
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.tag->Count()) {
      stack.pop_back();
      continue;
    }
    const TElASN1CustomTag* t = f.tag->GetField(f.next++);
    // A constructed element shows its parsed content size, a primitive the current size of its
    // data source, so the two can differ in how fresh they are.
    const int64_t len = t->IsConstrained() ? t->TagContentSize() : t->AsSimple()->DataSource().Size();
    std::snprintf(line, sizeof line, "%8lld:d=%d hl=%d l=%lld %s %02X%s\n", static_cast<long long>(t->TagOffset()),
                  t->Depth(), t->TagHeaderSize(), static_cast<long long>(len), t->IsConstrained() ? "cons" : "prim",
                  t->TagId(), t->UndefSize() ? " (indefinite)" : "");
    // Depth 1 starts at the margin and each further level adds two spaces; depth 3 gives 4.
    out += std::string(static_cast<size_t>(std::max(0, t->Depth() - 1)) * 2, ' ') + line;
    if (const auto* c = t->AsConstrained()) stack.push_back({c, 0});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Parsing. One parser per call, iterative, with an explicit stack of the open constructed elements.

// Input: either a memory range or a stream range, addressed by offsets from the start of the load.
class ASN1Parser::Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), limit_(static_cast<int64_t>(size)) {}
  // The range begins at the stream's current position. A count of zero or less means everything up
  // to the end, and a larger count is cut to what is there: at position 100 of 500, count 0 gives
  // a limit of 400.
  Input(TStream& stream, int64_t count) : stream_(&stream), base_(stream.Position()) {
    const int64_t available = std::max<int64_t>(0, stream.Size() - base_);
    limit_ = count > 0 ? std::min(count, available) : available;
  }

  int64_t Limit() const { return limit_; }
  bool IsStream() const { return stream_ != nullptr; }
  TStream* Stream() const { return stream_; }
  int64_t Base() const { return base_; }
  const uint8_t* Data() const { return data_; }

  // Byte at `pos` (pos < limit checked by the caller).
  uint8_t At(int64_t pos) {
    if (data_) return data_[pos];
    // Headers are read octet by octet, so they are served from a window in memory; a position
    // outside it loads a new window starting right there.
    if (pos < winStart_ || pos >= winStart_ + static_cast<int64_t>(winLen_)) Fill(pos);
    return window_[static_cast<size_t>(pos - winStart_)];
  }
  // Copies `n` bytes at `pos` (range checked by the caller).
  void Copy(int64_t pos, uint8_t* out, size_t n) {
    if (data_) {
      std::memcpy(out, data_ + pos, n);
      return;
    }
    // Serve what the window holds, read the rest directly.
    size_t done = 0;
    if (pos >= winStart_ && pos < winStart_ + static_cast<int64_t>(winLen_)) {
      // Octets of this range that the window already holds: with a window over 0 to 99, a copy of
      // 50 from position 80 takes 20 here and reads 30 from the stream.
      done = std::min(n, static_cast<size_t>(winStart_ + static_cast<int64_t>(winLen_) - pos));
      std::memcpy(out, window_.data() + (pos - winStart_), done);
    }
    if (done < n) {
      stream_->Seek(base_ + pos + static_cast<int64_t>(done), TSeekOrigin::Begin);
      // A short read means that the stream ended before its reported size. Parse catches this
      // exception and turns it into a failed load.
      if (stream_->Read(out + done, n - done) != n - done) throw EElASN1ReadError(u"Unexpected stream end", 517);
    }
  }

 private:
  void Fill(int64_t pos) {
    window_.resize(kWindow);
    stream_->Seek(base_ + pos, TSeekOrigin::Begin);
    // Never asks beyond the limit, so the window holds no octets from outside the range. A partial
    // read is fine, as long as it brings at least one octet.
    const size_t want = static_cast<size_t>(std::min<int64_t>(kWindow, limit_ - pos));
    winLen_ = stream_->Read(window_.data(), want);
    winStart_ = pos;
    if (winLen_ == 0) throw EElASN1ReadError(u"Unexpected stream end", 517);
  }

  static constexpr size_t kWindow = 65536;
  const uint8_t* data_ = nullptr;
  TStream* stream_ = nullptr;
  int64_t base_ = 0;
  int64_t limit_ = 0;
  ByteArray window_;
  int64_t winStart_ = 0;
  size_t winLen_ = 0;
};

namespace {

// Carries a format error from any point of the loop to the catch block in Parse, and does not
// leave that method.
struct ParseFailure {
  int code;
  const char16_t* message;
};

}  // namespace

// Returns the number of octets consumed, or -1 with the error recorded on the root. With single
// set it stops after the first complete top-level element; otherwise elements must fill the input
// exactly. Elements parsed before a failure stay attached to the root, so callers must look at the
// result before using the tree.
int64_t ASN1Parser::Parse(TElASN1ConstrainedTag& root, Input& in, bool single, bool readOnly) {
  struct Frame {
    TElASN1ConstrainedTag* tag;
    int64_t contentStart;
    int64_t end;  // -1: indefinite length
  };
  const int64_t limit = in.Limit();
  const int64_t maxSimple = root.MaxSimpleTagLength;
  std::vector<Frame> stack;  // open constructed elements below the root
  int64_t pos = 0;
  bool topDone = false;

  auto fail = [](int code, const char16_t* message) { throw ParseFailure{code, message}; };
  auto parentOf = [&]() -> TElASN1ConstrainedTag& { return stack.empty() ? root : *stack.back().tag; };
  // Completes the innermost open element. For the indefinite form this is where its sizes first
  // become known: the total includes the two closing zeros, the content size does not.
  auto close = [&](int64_t end, int64_t contentSize) {
    TElASN1ConstrainedTag* t = stack.back().tag;
    t->tagSize_ = end - t->tagOffset_;
    t->tagContentSize_ = contentSize;
    stack.pop_back();
    if (stack.empty()) topDone = true;
  };

  try {
    for (;;) {
      // Close definite-length elements that are complete.
      if (!stack.empty() && stack.back().end >= 0 && pos == stack.back().end) {
        // Several elements can end at the same place and are closed one per turn. In 30 04 30 02
        // 05 00 both sequences end at offset 6, the inner one first. This comes before the limit
        // check, since the last element may end at the limit.
        close(pos, stack.back().end - stack.back().contentStart);
        if (single && topDone) break;
        continue;
      }
      if (stack.empty()) {
        if (single && topDone) break;
        // Running out of input is a proper end only between top-level elements, so empty input
        // loads as an empty tree. With single set, empty input falls through to the error below.
        if (!single && pos == limit) break;
      }
      if (pos >= limit) fail(SB_ASN1_ERROR_UNEXPECTED_END, u"Unexpected stream end");

      const int64_t tagStart = pos;
      const uint8_t id = in.At(pos++);
      if (id == 0x00) {
        // End-of-contents: closes the innermost open indefinite-length element.
        if (pos >= limit) fail(SB_ASN1_ERROR_UNEXPECTED_END, u"Unexpected stream end");
        if (in.At(pos++) != 0x00) fail(SB_ASN1_ERROR_INVALID_SEQUENCE, u"Invalid ASN1 Sequence");
        // The marker is meaningful only when the innermost open element is indefinite. At the top
        // level or directly inside a definite element, a zero identifier is an error.
        if (stack.empty() || stack.back().end >= 0) fail(SB_ASN1_ERROR_INVALID_SEQUENCE, u"Invalid ASN1 Sequence");
        close(pos, tagStart - stack.back().contentStart);
        if (single && topDone) break;
        continue;
      }
      ByteArray highTag;
      // Low five bits all set mean that the tag number follows in further octets, each but the
      // last with its top bit set: in 1F 81 00 both 81 and 00 belong to it. They are kept
      // undecoded, so a save repeats them exactly.
      if ((id & 0x1F) == 0x1F) {
        for (;;) {
          if (pos >= limit) fail(SB_ASN1_ERROR_UNEXPECTED_END, u"Unexpected stream end");
          const uint8_t b = in.At(pos++);
          highTag.push_back(b);
          if (static_cast<int>(highTag.size()) > kASN1MaxTagNumberOctets)
            fail(SB_ASN1_ERROR_INVALID_SIZE, u"Tag size too large");
          if (!(b & 0x80)) break;
        }
      }
      const bool constructed = (id & asn1tag::kConstructedBit) != 0;

      if (pos >= limit) fail(SB_ASN1_ERROR_UNEXPECTED_END, u"Unexpected stream end");
      const uint8_t l0 = in.At(pos++);
      bool indefinite = false;
      uint64_t length = 0;
      if (l0 < 0x80) {
        length = l0;
      } else if (l0 == 0x80) {
        // Only a constructed element can be closed by an end marker; a primitive's contents could
        // contain two zeros themselves.
        if (!constructed) fail(SB_ASN1_ERROR_INVALID_SEQUENCE, u"Invalid ASN1 sequence");
        indefinite = true;
      } else {
        const int n = l0 & 0x7F;
        if (n > kASN1MaxLengthOctets) fail(SB_ASN1_ERROR_INVALID_SIZE, u"Block size too large");
        if (limit - pos < n) fail(SB_ASN1_ERROR_UNEXPECTED_END, u"Unexpected stream end");
        // Octets are joined from the most significant down: 82 01 2C gives 1, then 1 * 256 + 44 =
        // 300. Longer forms than needed, such as 82 00 05 for 5, are accepted, and a definite save
        // writes them in the shortest form.
        for (int i = 0; i < n; ++i) length = (length << 8) | in.At(pos++);
      }
      const int64_t contentStart = pos;
      if (!indefinite) {
        // Never trust a length that the remaining data cannot hold.
        if (length > static_cast<uint64_t>(limit - contentStart)) fail(SB_ASN1_ERROR_INVALID_SIZE, u"Invalid size");
        if (!stack.empty() && stack.back().end >= 0 &&
            static_cast<int64_t>(length) > stack.back().end - contentStart)
          fail(SB_ASN1_ERROR_INVALID_STREAM_DATA, u"Invalid stream data");
      }
      // Children of the root have depth 1; the root itself is not counted.
      const int depth = static_cast<int>(stack.size()) + 1;
      if (depth > kASN1MaxTreeDepth) fail(SB_ASN1_ERROR_DEPTH_EXCEEDED, u"Max ASN.1 tree depth exceeded");

      TElASN1ConstrainedTag& parent = parentOf();
      const int64_t len = static_cast<int64_t>(length);
      if (constructed) {
        auto tag = std::make_unique<TElASN1ConstrainedTag>(static_cast<uint8_t>(id & ~asn1tag::kConstructedBit));
        // The identifier octet keeps its constructed bit: CheckType compares the octet as it stands.
        tag->tagId_ = id;
        tag->highTagNumber_ = std::move(highTag);
        tag->tagOffset_ = tagStart;
        tag->tagHeaderSize_ = static_cast<int32_t>(contentStart - tagStart);
        tag->depth_ = depth;
        tag->undefSize_ = indefinite;
        tag->readOnly_ = readOnly;
        // Indefinite elements get their sizes later, in close.
        if (!indefinite) {
          tag->tagSize_ = contentStart - tagStart + len;
          tag->tagContentSize_ = len;
        }
        // The pointer stays valid after the move, because the parent's list holds owning pointers
        // and growing it does not relocate the elements themselves.
        TElASN1ConstrainedTag* raw = tag.get();
        parent.children_.push_back(std::move(tag));
        stack.push_back({raw, contentStart, indefinite ? -1 : contentStart + len});
        continue;
      }

      auto tag = std::make_unique<TElASN1SimpleTag>(id);
      tag->highTagNumber_ = std::move(highTag);
      tag->tagOffset_ = tagStart;
      tag->tagHeaderSize_ = static_cast<int32_t>(contentStart - tagStart);
      tag->tagSize_ = contentStart - tagStart + len;
      tag->tagContentSize_ = len;
      tag->depth_ = depth;
      // The whole identifier octet is compared, so constructed strings and context-specific tags
      // are not treated as either type.
      const bool isInteger = id == asn1tag::Integer;
      const bool isBitString = id == asn1tag::BitString;
      // A limit of zero or less turns this off. Integers are exempt and have their value at hand
      // whatever their length.
      const bool large = maxSimple > 0 && len > maxSimple && !isInteger;
      TElASN1DataSource& ds = tag->dataSource_;
      if (isInteger && len == 0) {
        // Every reader relies on an INTEGER having at least one octet.
        const uint8_t zero = 0;
        // The source gets one zero octet while the recorded content size stays 0, so 02 00 is
        // saved again as 02 01 00.
        ds.Init(&zero, 1);
      } else if (readOnly && !in.IsStream()) {
        // Points into the copy that LoadFromBufferImpl stored on the root before parsing. A
        // read-only load from a stream has no such copy and takes the branches below.
        ds.InitReference(root.buffer_, contentStart, len);
      } else if (large && in.IsStream()) {
        // Leaves the contents in the stream, at their absolute position. The stream must stay open
        // and unchanged for as long as the tree is read or saved.
        ds.Init(in.Stream(), in.Base() + contentStart, len);
        if (isBitString && len > 0) ds.zeroFirstOctet_ = true;
      } else if (large) {
        // A plain buffer load does not keep large contents (the caller takes them from its own buffer).
      } else {
        // The length has been checked against the remaining input, so a forged header cannot cause
        // an allocation larger than the data.
        ByteArray content(static_cast<size_t>(len));
        if (len) in.Copy(contentStart, content.data(), content.size());
        if (isBitString && len > 0) content[0] = 0;
        ds.InitNoCopy(std::move(content));
      }
      tag->readOnly_ = readOnly;
      parent.children_.push_back(std::move(tag));
      // Moves past the contents whether or not they were read; for a stream range this skips them
      // without loading.
      pos = contentStart + len;
      if (stack.empty()) topDone = true;
      if (single && topDone) break;
    }
  } catch (const ParseFailure& f) {
    root.lastErrorCode_ = f.code;
    root.lastErrorMessage_ = f.message;
    return -1;
  } catch (const EElASN1ReadError& e) {
    root.lastErrorCode_ = e.ErrorCode();
    root.lastErrorMessage_ = e.Message();
    return -1;
  }
  return pos;
}

namespace {

// Throws, unlike malformed input, which a load reports through its result and the error fields.
void CheckInputLength(uint64_t size) {
  if (size > static_cast<uint64_t>(kASN1MaxBufferLength))
    throw EElASN1RestrictionViolationError(u"Max ASN.1 buffer length exceeded", SB_ASN1_ERROR_BUFFER_TOO_LONG);
}

}  // namespace

bool TElASN1ConstrainedTag::LoadFromBuffer(const void* buffer, size_t size, bool readOnly) {
  return LoadFromBufferImpl(buffer, size, readOnly, false) >= 0;
}

// Returns the octets used by the first element, so a caller can continue with the data behind it,
// or -1 on failure.
int64_t TElASN1ConstrainedTag::LoadFromBufferSingle(const void* buffer, size_t size, bool readOnly) {
  return LoadFromBufferImpl(buffer, size, readOnly, true);
}

int64_t TElASN1ConstrainedTag::LoadFromBufferImpl(const void* buffer, size_t size, bool readOnly, bool single) {
  // Checked before the reset, so an oversized buffer leaves the present tree as it was.
  CheckInputLength(size);
  ResetForLoad();
  if (size && buffer == nullptr) throw EElASN1Error(kMsgInternal, SB_ASN1_ERROR_INTERNAL);
  const uint8_t* data = static_cast<const uint8_t*>(buffer);
  if (readOnly) {
    // The root keeps the only copy; BIT STRING unused-bit octets are zeroed in it so that references read the
    // stored form.
    auto copy = std::make_shared<ByteArray>(data, data + size);
    buffer_ = copy;
    ASN1Parser::Input in(copy->data(), copy->size());
    const int64_t used = ASN1Parser::Parse(*this, in, single, true);
    // Runs after parsing because it needs the recorded offsets. It changes octets in place and
    // does not resize, so the references into the copy remain valid and see the zeros.
    ZeroBitStringOctets(*copy);
    return used;
  }
  ASN1Parser::Input in(data, size);
  return ASN1Parser::Parse(*this, in, single, false);
}

void TElASN1ConstrainedTag::ZeroBitStringOctets(ByteArray& input) const {
  struct Frame {
    const TElASN1ConstrainedTag* tag;
    size_t next;
  };
  std::vector<Frame> stack{{this, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.tag->Count()) {
      stack.pop_back();
      continue;
    }
    const TElASN1CustomTag* t = f.tag->GetField(f.next++);
    if (const auto* c = t->AsConstrained()) {
      stack.push_back({c, 0});
    } else if (t->TagId() == asn1tag::BitString && t->TagSize() > t->TagHeaderSize()) {
      // Offsets count from the start of the load and so index the copy directly. For 03 02 05 A0
      // at offset 0 the header takes 2, and the 05 at index 2 becomes 0.
      const int64_t at = t->TagOffset() + t->TagHeaderSize();
      if (at >= 0 && static_cast<uint64_t>(at) < input.size()) input[static_cast<size_t>(at)] = 0;
    }
  }
}

bool TElASN1ConstrainedTag::LoadFromStream(TStream& stream, bool readOnly, int64_t count) {
  return LoadFromStreamImpl(stream, readOnly, count, false) >= 0;
}

int64_t TElASN1ConstrainedTag::LoadFromStreamSingle(TStream& stream, bool readOnly, int64_t count) {
  return LoadFromStreamImpl(stream, readOnly, count, true);
}

int64_t TElASN1ConstrainedTag::LoadFromStreamImpl(TStream& stream, bool readOnly, int64_t count, bool single) {
  ResetForLoad();
  ASN1Parser::Input in(stream, count);
  // Contents that stay in the stream need no memory; everything else is read into memory and must stay within
  // the buffer limit.
  if (MaxSimpleTagLength <= 0) CheckInputLength(static_cast<uint64_t>(in.Limit()));
  const int64_t used = ASN1Parser::Parse(*this, in, single, readOnly);
  // The window reads ahead of the parser, so the stream is put right behind the consumed data, or
  // back at the starting position if the load failed.
  stream.Seek(in.Base() + (used >= 0 ? used : 0), TSeekOrigin::Begin);
  return used;
}

}  // namespace zs
