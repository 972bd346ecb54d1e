#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/mapper_identifier.h"
#include "machine/mirroring_mode.h"

namespace kestrel {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t prgBlockSize = 16384;
inline constexpr std::size_t chrBlockSize = 8192;
inline constexpr std::size_t trainerSize = 512;
inline constexpr std::size_t headerSize = 16;

struct RomHeader {
    std::uint8_t numPrgBlocks = 0;
    std::uint8_t numChrBlocks = 0;
    std::optional<MapperIdentifier> mapperIdentifier;
    MirroringMode mirroringMode = MirroringMode::horizontal;
    bool hasTrainer = false;
    bool hasBattery = false;
    bool isValid = false;

    // Parses at most the first 16 bytes; anything short or without the magic is the invalid header.
    static RomHeader parse(std::span<const std::uint8_t> bytes);
    // Bytes an image with this header needs: header, trainer, PRG and CHR blocks.
    std::size_t imageSize() const;
};

// What a board initialiser may look at.
class CartridgeProtocol {
public:
    virtual ~CartridgeProtocol() = default;
    virtual const RomHeader& header() const = 0;
    virtual const std::vector<Bytes>& prgBlocks() const = 0;
    virtual const std::vector<Bytes>& chrBlocks() const = 0;
};

// A ROM image cut into its parts. Creation never fails; callers test isValid.
class Cartridge final : public CartridgeProtocol {
public:
    Cartridge(std::span<const std::uint8_t> content, std::string fileName);

    const RomHeader& header() const override { return header_; }
    const std::vector<Bytes>& prgBlocks() const override { return prgBlocks_; }
    const std::vector<Bytes>& chrBlocks() const override { return chrBlocks_; }
    std::vector<Bytes>& chrBlocks() { return chrBlocks_; }

    const std::string& md5() const { return md5_; }
    const Bytes& trainerData() const { return trainerData_; }
    bool isValid() const { return isValid_; }
    const std::string& fileName() const { return fileName_; }

private:
    std::string md5_;
    RomHeader header_;
    Bytes trainerData_;
    std::vector<Bytes> prgBlocks_;
    std::vector<Bytes> chrBlocks_;
    bool isValid_ = false;
    std::string fileName_;
};

}  // namespace kestrel
