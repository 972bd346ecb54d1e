/*
 * Builds a bplist00 file from values added one at a time. Scalars are encoded at once, marker
 * included, into one byte pool, while containers keep only the references of their children,
 * because the width of a reference depends on the final object count. A Ref is an object's index
 * in order of creation, so a child has to be added before the container that names it. Equal
 * scalars with the same encoding share one object, but each array or dictionary call makes a new
 * one. finish() then lays out the header, objects, offset table and trailer.
 */
#include "savestate/binary_plist_writer.h"

#include <bit>
#include <cstdint>

namespace kestrel {

namespace {

// Smallest of 1, 2, 4 or 8 bytes that holds value.
int bytesFor(std::uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFF) return 4;
    return 8;
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int size) {
    // Writes the top byte first: 0x1234 with size 2 is shifted by 8 and then by 0, giving 12 34.
    // Bits above the given size are dropped, so callers choose a size that fits.
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Meant for the powers of two that bytesFor() returns: 1, 2, 4 and 8 give 0, 1, 2 and 3, the low
// nibble of an integer marker.
int log2Size(int size) { return std::countr_zero(static_cast<unsigned>(size)); }

// Appends the UTF-16 code units of valid UTF-8 text; false on anything malformed
// (overlong forms, surrogates, values past U+10FFFF, truncated sequences).
bool appendUtf16(std::vector<char16_t>& out, std::string_view text) {
    // On failure, out keeps the units appended so far; string() discards the whole vector in that
    // case.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::uint32_t code = 0;
        int extra = 0;
        // The smallest code point that needs this sequence length. C0 80 decodes to 0, which is
        // below 0x80, and is refused as overlong.
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F, extra = 1, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F, extra = 2, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07, extra = 3, minimum = 0x10000;
        } else {
            return false;
        }
        // i + extra is the index of the last continuation byte, so this has to pass before the
        // loop reads ahead.
        if (extra > 0 && i + extra >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        // Code points past the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600, whose
        // upper bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

BinaryPlistWriter::Ref BinaryPlistWriter::scalar(const std::uint8_t* bytes, std::size_t size) {
    const Ref ref = static_cast<Ref>(objects_.size());
    // The closing 0 is the container marker; finish() takes it to mean that the range lies in
    // scalarBytes_ and can be copied as it stands.
    objects_.push_back({static_cast<std::uint32_t>(scalarBytes_.size()), static_cast<std::uint32_t>(size), 0});
    scalarBytes_.insert(scalarBytes_.end(), bytes, bytes + size);
    return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::uniqueInteger(std::unordered_map<std::uint64_t, Ref>& table,
                                                         std::uint64_t key, const std::uint8_t* bytes,
                                                         std::size_t size) {
    // The 0 is a placeholder, replaced right away for a new key. Bytes are not compared on a hit,
    // so within one table a key must always stand for the same encoding.
    auto [found, inserted] = table.try_emplace(key, 0);
    if (inserted) found->second = scalar(bytes, size);
    return found->second;
}

BinaryPlistWriter::Ref BinaryPlistWriter::boolean(bool value) {
    auto& slot = booleans_[value ? 1 : 0];
    if (!slot) {
        const std::uint8_t marker = value ? 0x09 : 0x08;
        slot = scalar(&marker, 1);
    }
    return *slot;
}

BinaryPlistWriter::Ref BinaryPlistWriter::unsignedInteger(std::uint64_t value) {
    std::vector<std::uint8_t> bytes;
    if (value > static_cast<std::uint64_t>(INT64_MAX)) {
        // Past the signed 8-byte range readers need the 16-byte form.
        bytes.push_back(0x14);
        appendBigEndian(bytes, 0, 8);
        appendBigEndian(bytes, value, 8);
        return uniqueInteger(wideIntegers_, value, bytes.data(), bytes.size());
    }
    std::uint8_t small[9];
    const int size = bytesFor(value);
    // The marker carries the width as a power of two: 300 needs 2 bytes and becomes 11 01 2C.
    small[0] = static_cast<std::uint8_t>(0x10 | log2Size(size));
    for (int k = 0; k < size; ++k) small[1 + k] = static_cast<std::uint8_t>(value >> ((size - 1 - k) * 8));
    return uniqueInteger(nonNegativeIntegers_, value, small, 1 + size);
}

BinaryPlistWriter::Ref BinaryPlistWriter::integer(std::int64_t value) {
    if (value >= 0) return unsignedInteger(static_cast<std::uint64_t>(value));
    std::uint8_t bytes[9];
    // Negative values take the full 8 bytes because readers treat the shorter widths as unsigned.
    // -1 becomes 13 followed by eight FF bytes.
    bytes[0] = 0x13;
    const auto bits = static_cast<std::uint64_t>(value);
    for (int k = 0; k < 8; ++k) bytes[1 + k] = static_cast<std::uint8_t>(bits >> ((7 - k) * 8));
    // A table of its own is needed here: the bits of -1 equal those of UINT64_MAX, which
    // wideIntegers_ holds under the same key with a 16-byte encoding.
    return uniqueInteger(negativeIntegers_, bits, bytes, sizeof bytes);
}

BinaryPlistWriter::Ref BinaryPlistWriter::real(float value) {
    std::string key(5, '\0');
    key[0] = 0x22;
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k) key[1 + k] = static_cast<char>(bits >> ((3 - k) * 8));
    // The key is the complete encoding, so its marker byte keeps floats, doubles, dates, strings
    // and data apart in one table. Comparing bits also keeps 0.0 and -0.0 distinct.
    auto [found, inserted] = otherScalars_.try_emplace(std::move(key), 0);
    // Reads the bytes from the stored key, since the local one has been moved into the table.
    if (inserted) found->second = scalar(reinterpret_cast<const std::uint8_t*>(found->first.data()), found->first.size());
    return found->second;
}

BinaryPlistWriter::Ref BinaryPlistWriter::real(double value) {
    std::string key(9, '\0');
    key[0] = 0x23;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int k = 0; k < 8; ++k) key[1 + k] = static_cast<char>(bits >> ((7 - k) * 8));
    auto [found, inserted] = otherScalars_.try_emplace(std::move(key), 0);
    if (inserted) found->second = scalar(reinterpret_cast<const std::uint8_t*>(found->first.data()), found->first.size());
    return found->second;
}

BinaryPlistWriter::Ref BinaryPlistWriter::date(double secondsSince2001) {
    std::string key(9, '\0');
    // With this marker, a date never shares an object with a double of the same bits.
    key[0] = 0x33;
    const auto bits = std::bit_cast<std::uint64_t>(secondsSince2001);
    for (int k = 0; k < 8; ++k) key[1 + k] = static_cast<char>(bits >> ((7 - k) * 8));
    auto [found, inserted] = otherScalars_.try_emplace(std::move(key), 0);
    if (inserted) found->second = scalar(reinterpret_cast<const std::uint8_t*>(found->first.data()), found->first.size());
    return found->second;
}

void BinaryPlistWriter::appendMarkerAndCount(std::vector<std::uint8_t>& out, std::uint8_t marker,
                                             std::size_t count) const {
    // Counts up to 14 fit in the marker's low nibble; 15 announces an integer object with the
    // count. A 20-character ASCII string therefore starts 5F 10 14.
    if (count < 15) {
        out.push_back(static_cast<std::uint8_t>(marker | count));
        return;
    }
    out.push_back(static_cast<std::uint8_t>(marker | 0x0F));
    const int size = bytesFor(count);
    out.push_back(static_cast<std::uint8_t>(0x10 | log2Size(size)));
    appendBigEndian(out, count, size);
}

std::optional<BinaryPlistWriter::Ref> BinaryPlistWriter::string(std::string_view utf8) {
    std::vector<std::uint8_t> bytes;
    bool ascii = true;
    for (char c : utf8) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
    // An empty string takes this branch and becomes the single byte 50, so an empty UTF-16 string,
    // which BinaryPlist refuses, is never written.
    if (ascii) {
        appendMarkerAndCount(bytes, 0x50, utf8.size());
        bytes.insert(bytes.end(), utf8.begin(), utf8.end());
    } else {
        std::vector<char16_t> units;
        if (!appendUtf16(units, utf8)) return std::nullopt;
        // The count is in UTF-16 units, not bytes: C3 A9 in UTF-8 is one unit and gives 61 00 E9.
        appendMarkerAndCount(bytes, 0x60, units.size());
        for (char16_t unit : units) appendBigEndian(bytes, unit, 2);
    }
    std::string key(bytes.begin(), bytes.end());
    auto [found, inserted] = otherScalars_.try_emplace(std::move(key), 0);
    if (inserted) found->second = scalar(bytes.data(), bytes.size());
    return found->second;
}

BinaryPlistWriter::Ref BinaryPlistWriter::data(std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> bytes;
    appendMarkerAndCount(bytes, 0x40, value.size());
    bytes.insert(bytes.end(), value.begin(), value.end());
    std::string key(bytes.begin(), bytes.end());
    auto [found, inserted] = otherScalars_.try_emplace(std::move(key), 0);
    if (inserted) found->second = scalar(bytes.data(), bytes.size());
    return found->second;
}

BinaryPlistWriter::Ref BinaryPlistWriter::array(std::span<const Ref> items) {
    const Ref ref = static_cast<Ref>(objects_.size());
    objects_.push_back(
        {static_cast<std::uint32_t>(childRefs_.size()), static_cast<std::uint32_t>(items.size()), 0xA0});
    childRefs_.insert(childRefs_.end(), items.begin(), items.end());
    return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::dictionary(std::span<const std::pair<Ref, Ref>> entries) {
    const Ref ref = static_cast<Ref>(objects_.size());
    objects_.push_back(
        {static_cast<std::uint32_t>(childRefs_.size()), static_cast<std::uint32_t>(entries.size() * 2), 0xD0});
    // The format stores all keys before all values, so the entries (a, b) and (c, d) are kept as
    // a, c, b, d. Repeated keys are not merged.
    for (const auto& entry : entries) childRefs_.push_back(entry.first);
    for (const auto& entry : entries) childRefs_.push_back(entry.second);
    return ref;
}

std::vector<std::uint8_t> BinaryPlistWriter::finish(Ref root) const {
    const std::size_t count = objects_.size();
    // The highest index decides the width: 256 objects still fit 1-byte references, while 257 need
    // 2.
    const int refSize = bytesFor(count == 0 ? 0 : count - 1);

    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    out.reserve(8 + scalarBytes_.size() + childRefs_.size() * refSize + count * 4 + 32);

    std::vector<std::uint64_t> offsets(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Object& object = objects_[i];
        offsets[i] = out.size();
        if (object.containerMarker == 0) {
            out.insert(out.end(), scalarBytes_.begin() + object.begin, scalarBytes_.begin() + object.begin + object.size);
            continue;
        }
        // The stored size counts references, so a dictionary's is halved for the marker, while the
        // loop below still writes every key and value.
        const std::size_t entries = object.containerMarker == 0xD0 ? object.size / 2 : object.size;
        appendMarkerAndCount(out, object.containerMarker, entries);
        for (std::uint32_t k = 0; k < object.size; ++k) appendBigEndian(out, childRefs_[object.begin + k], refSize);
    }

    const std::uint64_t offsetTable = out.size();
    // Offsets only grow as objects are appended, so the last one is the largest and sets the width
    // for all. The test for 0 avoids calling back() on an empty vector.
    const int offsetSize = bytesFor(count == 0 ? 0 : offsets.back());
    for (std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);

    out.insert(out.end(), 6, 0);  // unused bytes and sort version
    out.push_back(static_cast<std::uint8_t>(offsetSize));
    out.push_back(static_cast<std::uint8_t>(refSize));
    appendBigEndian(out, count, 8);
    // The root may be any object, not just the last one added, but it must be a Ref from this
    // writer.
    appendBigEndian(out, root, 8);
    appendBigEndian(out, offsetTable, 8);
    return out;
}

}  // namespace kestrel
