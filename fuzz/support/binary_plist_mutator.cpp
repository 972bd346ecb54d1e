/*
 * Edits a binary property list as a graph of objects, so that the result still has a well-formed
 * layout while its references may loop, dangle or nest deeply. The list is parsed into containers
 * with their references and other objects as raw bytes, one edit chosen by the seed is applied,
 * and everything is laid out again with fresh offsets and widths. References are not checked
 * against the object count on the way in or out. An empty result means that the list could not be
 * read or the edit did not apply, and the fuzzers then fall back to libFuzzer's own mutation.
 */
#include "binary_plist_mutator.h"

#include <algorithm>
#include <random>

namespace kestrel::fuzz {

namespace {

std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < size; ++k) value = (value << 8) | bytes[k];
    return value;
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size) {
    for (std::size_t k = size; k-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// Smallest number of bytes that holds the value: 0 and 255 need 1, 256 needs 2, 65536 needs 3.
// Stopping at 8 also avoids a shift by 64 bits, which is undefined.
std::size_t widthFor(std::uint64_t value) {
    std::size_t width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) ++width;
    return width;
}

// A container keeps its kind and references; any other object its bytes as
// they stand, up to where the next object begins.
struct Object {
    std::uint8_t kind = 0;  // 0xA, 0xC or 0xD for a container
    // Indexes into Graph::objects. A dictionary holds all its keys first, then its values in the
    // same order.
    std::vector<std::uint64_t> refs;
    std::vector<std::uint8_t> raw;
    bool container() const { return kind == 0xA || kind == 0xC || kind == 0xD; }
};

// An object's position is its reference number, so edits may only append objects; removing or
// reordering them would redirect existing references.
struct Graph {
    std::vector<Object> objects;
    std::uint64_t top = 0;
};

constexpr std::size_t kMaxObjects = 1 << 16;

std::optional<Graph> read(std::span<const std::uint8_t> b) {
    // 8 bytes of signature and 32 of trailer are the least a list can have; the size test must
    // come first because the comparison and the trailer pointer rely on it.
    if (b.size() < 40 || !std::equal(b.begin(), b.begin() + 8, "bplist00")) return std::nullopt;
    const std::uint8_t* trailer = b.data() + b.size() - 32;
    const std::size_t offsetSize = trailer[6];
    const std::size_t refSize = trailer[7];
    const std::uint64_t count = bigEndian(trailer + 8, 8);
    Graph graph;
    graph.top = bigEndian(trailer + 16, 8);
    const std::uint64_t table = bigEndian(trailer + 24, 8);
    const std::uint64_t tableEnd = b.size() - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > kMaxObjects) {
        return std::nullopt;
    }
    // Dividing the room by offsetSize avoids the overflow that multiplying count could cause: 10
    // bytes of table with 2-byte offsets allow 5 objects.
    if (table < 8 || table > tableEnd || count > (tableEnd - table) / offsetSize || graph.top >= count) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> offsets(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        offsets[i] = bigEndian(&b[table + i * offsetSize], offsetSize);
        if (offsets[i] < 8 || offsets[i] >= table) return std::nullopt;
    }
    std::vector<std::uint64_t> starts = offsets;
    // The table's start acts as a final boundary, so the last object ends there and the search
    // below always finds an end.
    starts.push_back(table);
    std::sort(starts.begin(), starts.end());
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = offsets[i];
        // The first start strictly beyond this one, so objects sharing an offset get the same
        // extent: offsets 8, 8 and 20 with the table at 30 give 8-20 twice and 20-30.
        const std::uint64_t end = *std::upper_bound(starts.begin(), starts.end(), at);
        Object object;
        object.kind = b[at] >> 4;
        if (!object.container()) {
            object.raw.assign(b.begin() + at, b.begin() + end);
            graph.objects.push_back(std::move(object));
            continue;
        }
        std::uint64_t size = b[at] & 0x0F;
        std::uint64_t begin = at + 1;
        // A low nibble of 15 means that the size follows as an integer object, whose own low
        // nibble is a power of two: AF 10 14 is an array of 20.
        if (size == 0x0F) {
            if (begin >= table || (b[begin] >> 4) != 0x1) return std::nullopt;
            const std::size_t width = std::size_t{1} << (b[begin] & 0x0F);
            if (width > 8 || begin + 1 + width > table) return std::nullopt;
            size = bigEndian(&b[begin + 1], width);
            begin += 1 + width;
        }
        const std::uint64_t refs = object.kind == 0xD ? size * 2 : size;
        if (refs > kMaxObjects || refs > (table - begin) / refSize) return std::nullopt;
        for (std::uint64_t k = 0; k < refs; ++k) object.refs.push_back(bigEndian(&b[begin + k * refSize], refSize));
        graph.objects.push_back(std::move(object));
    }
    return graph;
}

std::vector<std::uint8_t> write(const Graph& graph) {
    // Starts at the last index and takes in dangling references too, so none is cut short. A
    // single reference to 256 makes every reference two bytes wide.
    std::uint64_t largestRef = graph.objects.size() - 1;
    for (const Object& o : graph.objects) {
        for (std::uint64_t r : o.refs) largestRef = std::max(largestRef, r);
    }
    const std::size_t refSize = widthFor(largestRef);
    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const Object& o : graph.objects) {
        offsets.push_back(out.size());
        if (!o.container()) {
            out.insert(out.end(), o.raw.begin(), o.raw.end());
            continue;
        }
        const std::uint64_t entries = o.kind == 0xD ? o.refs.size() / 2 : o.refs.size();
        if (entries < 15) {
            out.push_back(static_cast<std::uint8_t>((o.kind << 4) | entries));
        } else {
            out.push_back(static_cast<std::uint8_t>((o.kind << 4) | 0x0F));
            const std::size_t width = entries <= 0xFF ? 1 : entries <= 0xFFFF ? 2 : 4;
            out.push_back(static_cast<std::uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : 2)));
            appendBigEndian(out, entries, width);
        }
        for (std::uint64_t r : o.refs) appendBigEndian(out, r, refSize);
    }
    const std::uint64_t table = out.size();
    // Offsets only grow, so the last one decides the width for all. This needs at least one
    // object, which read() ensures.
    const std::size_t offsetSize = widthFor(offsets.back());
    for (std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<std::uint8_t>(offsetSize));
    out.push_back(static_cast<std::uint8_t>(refSize));
    appendBigEndian(out, graph.objects.size(), 8);
    appendBigEndian(out, graph.top, 8);
    appendBigEndian(out, table, 8);
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> mutateBinaryPlist(std::span<const std::uint8_t> list, unsigned seed) {
    std::optional<Graph> graph = read(list);
    if (!graph) return std::nullopt;
    std::minstd_rand random(seed);
    // Gives 0 to n - 1; n must not be 0, so callers test for empty lists first.
    const auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(random() % n); };
    std::vector<std::uint64_t> containers;
    for (std::uint64_t i = 0; i < graph->objects.size(); ++i) {
        if (graph->objects[i].container()) containers.push_back(i);
    }
    const std::uint64_t count = graph->objects.size();
    // Points a reference somewhere (or the top, when there is no container) at `target`.
    const auto retarget = [&](std::uint64_t target) {
        std::vector<std::uint64_t> withRefs;
        for (std::uint64_t c : containers) {
            if (!graph->objects[c].refs.empty()) withRefs.push_back(c);
        }
        if (withRefs.empty() || pick(4) == 0) {
            graph->top = target;
            return;
        }
        Object& c = graph->objects[withRefs[pick(withRefs.size())]];
        // A dictionary's keys are the first half of its references; values are what may be shared.
        const std::uint64_t first = c.kind == 0xD ? c.refs.size() / 2 : 0;
        // For a dictionary with 6 references, first is 3 and only positions 3 to 5, the values,
        // can be redirected.
        if (first < c.refs.size()) c.refs[first + pick(c.refs.size() - first)] = target;
    };
    switch (pick(6)) {
        case 0:  // one reference to any object, the object itself or one past the end included
            retarget(pick(count + 1));
            break;
        case 1: {  // a new array of a few uses of one object: repeated, a bomb
            Object fan;
            fan.kind = 0xA;
            fan.refs.assign(1 + pick(16), pick(count));
            graph->objects.push_back(std::move(fan));
            // The count was taken before the append, so it is the new array's index.
            retarget(count);
            break;
        }
        case 2: {  // a chain of arrays around one object, often deeper than any limit
            std::uint64_t inner = pick(count);
            const std::uint64_t levels = 1 + pick(pick(2) ? 40 : 4);
            for (std::uint64_t k = 0; k < levels; ++k) {
                Object wrap;
                wrap.kind = 0xA;
                wrap.refs = {inner};
                // The index is read before the push, so it names the wrapper about to be added.
                // With 10 objects and inner 3, object 10 wraps 3, 11 wraps 10, and so on.
                inner = graph->objects.size();
                graph->objects.push_back(std::move(wrap));
            }
            retarget(inner);
            break;
        }
        case 3:  // the top anywhere
            graph->top = pick(count);
            break;
        case 4:    // one more use of a child already there
        case 5: {  // or one less
            if (containers.empty()) return std::nullopt;
            Object& c = graph->objects[containers[pick(containers.size())]];
            if (c.refs.empty()) return std::nullopt;
            const bool more = pick(2) == 0;
            const auto at = [&](std::uint64_t k) { return c.refs.begin() + static_cast<std::ptrdiff_t>(k); };
            if (c.kind != 0xD) {
                const std::uint64_t k = pick(c.refs.size());
                if (more) {
                    c.refs.push_back(c.refs[k]);
                } else {
                    c.refs.erase(at(k));
                }
                break;
            }
            // Keys first, then values: entry e is refs[e] and refs[n + e].
            const std::uint64_t n = c.refs.size() / 2;
            if (n == 0) return std::nullopt;
            const std::uint64_t e = pick(n);
            const std::uint64_t key = c.refs[e];
            const std::uint64_t value = c.refs[n + e];
            if (more) {
                // The value goes to the end before the key is inserted at n, which shifts the
                // values up by one. Repeating entry 0 of k0 k1 v0 v1 gives k0 k1 k0 v0 v1 v0.
                c.refs.push_back(value);
                c.refs.insert(at(n), key);
            } else {
                // The value goes first; erasing the key first would move the value down to n + e -
                // 1.
                c.refs.erase(at(n + e));
                c.refs.erase(at(e));
            }
            break;
        }
    }
    if (graph->objects.size() > kMaxObjects) return std::nullopt;
    return write(*graph);
}

// Returns 0 and leaves data untouched when the result is empty or too large, which callers take as
// a sign to mutate another way. The buffer must have room for maxSize bytes.
std::size_t replaceInput(const std::vector<std::uint8_t>& out, std::uint8_t* data, std::size_t maxSize) {
    if (out.empty() || out.size() > maxSize) return 0;
    std::copy(out.begin(), out.end(), data);
    return out.size();
}

}  // namespace kestrel::fuzz
