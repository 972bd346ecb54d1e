#include "savestate/binary_plist_bounds.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace kestrel {

namespace {

constexpr std::size_t trailerSize = 32;
constexpr std::size_t headerSize = 8;

std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < size; ++k) value = (value << 8) | bytes[k];
    return value;
}

struct Container {
    std::uint64_t refsBegin = 0;  // offset of the first reference
    std::uint64_t refCount = 0;
};

class Graph {
public:
    Graph(std::span<const std::uint8_t> bytes, std::uint64_t objectCount, std::size_t offsetSize,
          std::size_t refSize, std::uint64_t offsetTable)
        : bytes_(bytes),
          objectCount_(objectCount),
          offsetSize_(offsetSize),
          refSize_(refSize),
          offsetTable_(offsetTable) {}

    // Nothing when the object is malformed; a count of 0 references for scalars.
    std::optional<Container> container(std::uint64_t object) const {
        const std::uint64_t offset = bigEndian(&bytes_[offsetTable_ + object * offsetSize_], offsetSize_);
        if (offset < headerSize || offset >= offsetTable_) return std::nullopt;
        const std::uint8_t marker = bytes_[offset];
        const std::uint8_t kind = marker >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return Container{};
        std::uint64_t count = marker & 0x0F;
        std::uint64_t position = offset + 1;
        if (count == 0x0F) {
            if (position >= offsetTable_) return std::nullopt;
            const std::uint8_t intMarker = bytes_[position];
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return std::nullopt;
            const std::size_t size = std::size_t{1} << (intMarker & 0x0F);
            if (position + 1 + size > offsetTable_) return std::nullopt;
            count = bigEndian(&bytes_[position + 1], size);
            position += 1 + size;
        }
        const std::uint64_t refs = kind == 0xD ? count * 2 : count;
        if (count > offsetTable_ || refs > (offsetTable_ - position) / refSize_) return std::nullopt;
        return Container{position, refs};
    }

    std::uint64_t reference(const Container& c, std::uint64_t index) const {
        return bigEndian(&bytes_[c.refsBegin + index * refSize_], refSize_);
    }

    std::uint64_t objectCount() const { return objectCount_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t objectCount_;
    std::size_t offsetSize_;
    std::size_t refSize_;
    std::uint64_t offsetTable_;
};

}  // namespace

bool binaryPlistExpandsWithin(std::span<const std::uint8_t> bytes, std::uint64_t maxNodes) {
    if (bytes.size() < headerSize || std::memcmp(bytes.data(), "bplist00", headerSize) != 0) return true;
    if (bytes.size() < headerSize + trailerSize) return false;
    const std::uint8_t* trailer = bytes.data() + bytes.size() - trailerSize;
    const std::size_t offsetSize = trailer[6];
    const std::size_t refSize = trailer[7];
    const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
    const std::uint64_t top = bigEndian(trailer + 16, 8);
    const std::uint64_t offsetTable = bigEndian(trailer + 24, 8);
    const std::uint64_t tableEnd = bytes.size() - trailerSize;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (objectCount == 0 || top >= objectCount || offsetTable < headerSize || offsetTable > tableEnd) return false;
    if (objectCount > (tableEnd - offsetTable) / offsetSize) return false;

    const Graph graph(bytes, objectCount, offsetSize, refSize, offsetTable);

    // Depth-first, without recursion: each object's expanded size is computed
    // once, after all of its children.
    enum : std::uint8_t { unvisited, open, done };
    std::vector<std::uint8_t> mark(objectCount, unvisited);
    std::vector<std::uint64_t> expanded(objectCount, 0);
    struct Frame {
        std::uint64_t object;
        Container container;
        std::uint64_t next;
        std::uint64_t total;
    };
    std::vector<Frame> stack;

    auto enter = [&](std::uint64_t object) -> bool {
        const std::optional<Container> c = graph.container(object);
        if (!c) return false;
        mark[object] = open;
        stack.push_back({object, *c, 0, 1});
        return true;
    };
    if (!enter(top)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.container.refCount) {
            expanded[frame.object] = frame.total;
            mark[frame.object] = done;
            const std::uint64_t total = frame.total;
            stack.pop_back();
            if (!stack.empty()) {
                stack.back().total += total;
                if (stack.back().total > maxNodes) return false;
            }
            continue;
        }
        const std::uint64_t child = graph.reference(frame.container, frame.next++);
        if (child >= objectCount) return false;
        if (mark[child] == open) return false;  // a cycle
        if (mark[child] == done) {
            frame.total += expanded[child];
            if (frame.total > maxNodes) return false;
            continue;
        }
        if (!enter(child)) return false;
    }
    return expanded[top] <= maxNodes;
}

}  // namespace kestrel
