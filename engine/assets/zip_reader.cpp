/*
 * Parses a zip archive held in memory into named byte buffers, in central-directory order.
 * read_zip_directory finds the end record by a backward scan. read_directory then reads every
 * directory entry and checks the declared sizes against ZipLimits before any data is touched. Each
 * entry's local header is checked next, and its byte range is recorded so overlapping entries are
 * refused. Its data is then copied (stored) or inflated into a buffer that grows only as inflate
 * produces output. Any fault ends the read with a message and no partial result.
 */
#include "engine/assets/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <new>

namespace korvane::assets {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// End record size plus the largest 16-bit comment length (22 + 65535): the farthest from the end
// the record can start.
constexpr std::size_t kMaxCommentSearch = 65557;

using Bytes = std::span<const std::uint8_t>;
using R = Result<std::vector<ZipEntry>>;

// span indexing is not bounds-checked, so callers must have checked that these bytes exist.
std::uint16_t u16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The len <= size - at form cannot overflow, and at is checked first so the subtraction cannot
// wrap.
bool fits(Bytes b, std::uint64_t at, std::uint64_t len) { return at <= b.size() && len <= b.size() - at; }

// UTF-8 with invalid sequences replaced by U+FFFD, "\" written as "/".
std::string entry_name(Bytes raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::uint8_t c = raw[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07u;
        }
        bool valid = len > 0 && i + len <= raw.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((raw[i + k] & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (raw[i + k] & 0x3Fu);
        }
        if (valid) {
            const std::uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
            // Overlong forms, surrogates and code points above U+10FFFF are refused too: C0 80
            // fails the 0x80 minimum and becomes one U+FFFD, then the stray 0x80 becomes a second.
            valid = cp >= min_cp[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (!valid) {
            out += "\xEF\xBF\xBD";
            // Skipping only the lead byte lets a valid sequence right after it still decode.
            ++i;
            continue;
        }
        if (c == '\\') {
            out += '/';
        } else {
            out.append(reinterpret_cast<const char*>(raw.data() + i), len);
        }
        i += len;
    }
    return out;
}

// Inflates a raw deflate stream into exactly `expected` bytes. The output
// grows as inflate fills it, so a declared size costs nothing until the data
// bears it out; more output than declared stops the inflate at once.
Result<std::vector<std::uint8_t>> inflate_raw(Bytes input, std::uint32_t expected, const std::string& name) {
    z_stream zs{};
    // Memory that runs out is not a broken archive: it throws, and the stream is ended either way.
    const int began = inflateInit2(&zs, -15);
    if (began == Z_MEM_ERROR) throw std::bad_alloc();
    if (began != Z_OK) return Error{"cannot inflate " + name + ": " + zError(began)};
    // Ends the stream on every return and on a bad_alloc thrown after initialization succeeded.
    struct EndWhenDone {
        z_stream& zs;
        ~EndWhenDone() { inflateEnd(&zs); }
    } end_when_done{zs};
    // Starts at four times the packed size or 64 KiB, whichever is larger, capped at expected:
    // 1000 packed bytes declaring 1,000,000 grow 65536, 131072, 262144, 524288, then 1,000,000.
    std::vector<std::uint8_t> out(std::min<std::size_t>(expected, std::max<std::size_t>(input.size() * 4, 1 << 16)));
    std::uint8_t spare = 0;
    // Both sizes come from 32-bit header fields, so they fit zlib's counters.
    zs.next_in = const_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    bool probing = false;
    std::string error;
    for (;;) {
        // Once expected bytes are held, one spare byte is offered, and inflate filling it means
        // the stream runs long; with expected 0 probing starts at once.
        if (zs.avail_out == 0 && !probing) {
            const std::size_t produced = out.size();
            if (produced < expected) {
                out.resize(std::min<std::size_t>(expected, produced * 2));
                zs.next_out = out.data() + produced;
                zs.avail_out = static_cast<uInt>(out.size() - produced);
            } else {
                probing = true;  // room for one byte more than declared
                zs.next_out = &spare;
                zs.avail_out = 1;
            }
        }
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_MEM_ERROR) throw std::bad_alloc();
        // The stream must end without touching the spare byte to succeed.
        if (ret == Z_STREAM_END && !(probing && zs.avail_out == 0)) break;
        if (probing && zs.avail_out == 0) {
            error = name + ": size does not match the archive";
            break;
        }
        // Z_BUF_ERROR only means no progress was possible, and is left to the input check below.
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            error = "cannot inflate " + name + ": " + (zs.msg != nullptr ? zs.msg : zError(ret));
            break;
        }
        if (zs.avail_in == 0) {
            error = "cannot inflate " + name + ": unexpected end of data";
            break;
        }
    }
    // While probing the buffer is full, and the spare byte is not counted.
    const std::size_t produced = probing ? out.size() : out.size() - zs.avail_out;
    if (!error.empty()) return Error{std::move(error)};
    // A stream that ends short of the declared size is refused here.
    if (produced != expected) return Error{name + ": size does not match the archive"};
    return out;
}

// The byte ranges (local header to the end of the data) of the entries read
// so far; an entry whose range meets another's is refused.
class EntryRanges {
public:
    // Ranges are half-open. With [0, 100) kept, [100, 150) is added, but [50, 120) is refused
    // because its predecessor ends at 100 > 50.
    bool add(std::uint64_t begin, std::uint64_t end) {
        auto next = ranges_.lower_bound(begin);
        if (next != ranges_.end() && next->first < end) return false;
        if (next != ranges_.begin() && std::prev(next)->second > begin) return false;
        ranges_.emplace_hint(next, begin, end);
        return true;
    }

private:
    // Keyed by start; stored ranges never overlap, so only a new range's two neighbours need
    // checking.
    std::map<std::uint64_t, std::uint64_t> ranges_;
};

std::ptrdiff_t find_end_record(Bytes b) {
    if (b.size() < kEndSize) return -1;
    const std::size_t last = b.size() - kEndSize;
    const std::size_t lowest = b.size() > kMaxCommentSearch ? b.size() - kMaxCommentSearch : 0;
    // Scans downward from the last possible start, so the record nearest the end wins over
    // signature bytes earlier in the data.
    for (std::size_t at = last + 1; at-- > lowest;) {
        if (u32(b, at) == kEndSignature) return static_cast<std::ptrdiff_t>(at);
    }
    return -1;
}

// What the central directory says of one file entry, before any of its bytes is read.
struct DirectoryEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t packed = 0;
    std::uint32_t size = 0;
    // Offset of the entry's local header from the archive's start.
    std::uint32_t local = 0;
};

// Saturating product, so a huge limit never wraps into a small one.
std::uint64_t times_or_max(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Reads the whole directory and checks the sizes it declares against the
// limits before any entry is inflated: inflating never yields more than an
// entry declares, so an archive that may not be read whole costs nothing.
Result<std::vector<DirectoryEntry>> read_directory(Bytes b, std::size_t end, const ZipLimits& limits) {
    // find_end_record leaves 22 bytes from end, so these reads are in range.
    const std::uint16_t total = u16(b, end + 10);
    const std::uint32_t dir_offset = u32(b, end + 16);
    if (dir_offset == 0xFFFFFFFFu) return Error{"zip64 archives are not supported"};
    // Small entries may each inflate any amount, but together no more than this beyond the ratio.
    const std::uint64_t whole_limit = std::min<std::uint64_t>(
        limits.max_total_bytes, times_or_max(b.size(), limits.max_inflate_ratio) + kAnyArchiveBytes);

    std::vector<DirectoryEntry> entries;
    std::uint64_t at = dir_offset;
    // For a 10 KiB archive at ratio 100, whole_limit is 1,024,000 + 1,048,576 = 2,072,576 bytes.
    std::uint64_t total_bytes = 0;
    for (std::uint32_t i = 0; i < total; ++i) {
        if (!fits(b, at, kCentralSize)) return Error{"zip is truncated"};
        const std::size_t h = static_cast<std::size_t>(at);
        if (u32(b, h) != kCentralSignature) return Error{"broken zip central directory"};
        DirectoryEntry entry;
        entry.method = u16(b, h + 10);
        entry.packed = u32(b, h + 20);
        entry.size = u32(b, h + 24);
        const std::uint16_t n = u16(b, h + 28), e = u16(b, h + 30), c = u16(b, h + 32);
        entry.local = u32(b, h + 42);
        // Only the name is bounds-checked here; extra and comment lengths just advance at, and the
        // next iteration's fits check catches a run past the end.
        if (!fits(b, at + kCentralSize, n)) return Error{"zip is truncated"};
        entry.name = entry_name(b.subspan(h + kCentralSize, n));
        at += kCentralSize + std::uint64_t{n} + e + c;
        // Folder entries skip every limit and are not returned.
        if (!entry.name.empty() && entry.name.back() == '/') continue;

        // Stored data is copied as is, so its packed size is what it costs; a mismatch with size
        // is refused after the copy.
        const std::uint64_t claimed = entry.method == 0 ? entry.packed : entry.size;
        if (claimed > limits.max_entry_bytes) return Error{entry.name + ": entry is larger than allowed"};
        // total_bytes cannot overflow: at most 65535 entries of under 4 GiB each.
        if (total_bytes + claimed > limits.max_total_bytes) return Error{"zip content is larger than allowed"};
        // Only deflated entries above kSmallEntryBytes meet the ratio: packed 1000 allows up to
        // 100,000 bytes at ratio 100.
        if (entry.method == 8 && entry.size > kSmallEntryBytes &&
            entry.size > times_or_max(entry.packed, limits.max_inflate_ratio))
            return Error{entry.name + ": entry inflates to more than " + std::to_string(limits.max_inflate_ratio) +
                         " times its packed size"};
        total_bytes += claimed;
        if (total_bytes > whole_limit)
            return Error{"zip content inflates to more than " + std::to_string(limits.max_inflate_ratio) +
                         " times the archive's size"};
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

R read_zip_directory(Bytes b, const ZipLimits& limits) {
    const std::ptrdiff_t end_at = find_end_record(b);
    if (end_at < 0) return Error{"not a zip archive"};
    Result<std::vector<DirectoryEntry>> directory = read_directory(b, static_cast<std::size_t>(end_at), limits);
    if (!directory.ok()) return Error{directory.error()};

    std::vector<ZipEntry> entries;
    EntryRanges ranges;
    for (DirectoryEntry& d : directory.value()) {
        const std::uint32_t local = d.local;
        // The local header's own name and extra lengths place the data, since they may differ from
        // the directory's.
        if (!fits(b, local, kLocalSize)) return Error{"zip is truncated"};
        if (u32(b, local) != kLocalSignature) return Error{"broken zip entry " + d.name};
        const std::uint64_t data_at = std::uint64_t{local} + kLocalSize + u16(b, local + 26) + u16(b, local + 28);
        if (!fits(b, data_at, d.packed)) return Error{"zip is truncated"};
        const Bytes packed_data = b.subspan(static_cast<std::size_t>(data_at), d.packed);
        // Recorded before inflating, so an overlapping entry is refused before its output is
        // spent.
        if (!ranges.add(local, data_at + d.packed)) return Error{d.name + ": entry overlaps another entry"};

        ZipEntry entry;
        if (d.method == 0) {
            entry.data.assign(packed_data.begin(), packed_data.end());
        } else if (d.method == 8) {
            auto inflated = inflate_raw(packed_data, d.size, d.name);
            if (!inflated.ok()) return Error{std::move(inflated.error())};
            entry.data = std::move(inflated.value());
        } else {
            // Other methods pass the directory checks and are refused only when their entry is
            // reached.
            return Error{d.name + ": zip compression method " + std::to_string(d.method) + " is not supported"};
        }
        // Catches stored entries whose packed and declared sizes differ; inflate_raw already
        // enforced this for deflate.
        if (entry.data.size() != d.size) return Error{d.name + ": size does not match the archive"};
        entry.name = std::move(d.name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace korvane::assets
