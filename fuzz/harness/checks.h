// The checks behind the fuzz targets of the DAT library, shared with the tests that replay found inputs.
//
// Each check feeds one entry point with outside bytes. A read may fail (that is the expected answer
// to damaged input); what must hold is stated as an oracle: where a writer exists, a successful
// read written back and read again gives the same record. A check returns the broken oracle, or
// nothing; crashes, hangs and runaway allocations are left for the sanitizers and libFuzzer to see.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "dat/archive/zep_reader.h"
#include "dat/archive/zep_writer.h"
#include "dat/database.h"
#include "dat/datwriter/dat_writer.h"
#include "dat/encoding.h"
#include "dat/formats/animation.h"
#include "dat/formats/bsp.h"
#include "dat/formats/env_cell.h"
#include "dat/formats/environment.h"
#include "dat/formats/gfx_obj.h"
#include "dat/formats/motion_samples.h"
#include "dat/formats/motion_table.h"
#include "dat/formats/landblock_info.h"
#include "dat/formats/palette.h"
#include "dat/formats/region.h"
#include "dat/formats/render_surface.h"
#include "dat/formats/scene.h"
#include "dat/formats/surface.h"
#include "dat/formats/surface_texture.h"
#include "dat/formats/texture_pixels.h"
#include "dat/formats/setup_model.h"
#include "dat/lrs.h"
#include "dat/payload_reader.h"

namespace qm::fuzz {

using Bytes = std::vector<std::uint8_t>;
using Input = std::span<const std::uint8_t>;
// What went wrong, or nothing when every oracle held.
using Verdict = std::optional<std::string>;

// Bounds that keep one run of a check short whatever the input says.
inline constexpr std::size_t kMaxEntriesChecked = 256;
inline constexpr std::size_t kMaxRoundTripFiles = 64;
inline constexpr std::size_t kMaxRoundTripBytes = 1 << 20;

// An anonymous in-memory file with a path, for the readers that open files by name.
class MemFile {
 public:
  MemFile() : fd_(::memfd_create("dat2zep-fuzz", MFD_CLOEXEC)) {}
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  ~MemFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  bool assign(Input bytes) {
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  Bytes contents() const {
    Bytes out;
    std::uint8_t chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
      if (n <= 0) break;
      out.insert(out.end(), chunk, chunk + n);
      at += n;
    }
    return out;
  }

 private:
  int fd_;
};

namespace detail {

inline std::string hex_prefix(Input bytes) {
  std::string out;
  for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 32); ++i) out += fmt::format("{:02x}", bytes[i]);
  if (bytes.size() > 32) out += "...";
  return out;
}

inline Verdict differ(const char* what, Input first, Input second) {
  if (std::equal(first.begin(), first.end(), second.begin(), second.end())) return std::nullopt;
  return fmt::format("{}: {} bytes {} against {} bytes {}", what, first.size(), hex_prefix(first), second.size(),
                     hex_prefix(second));
}

// Every error must render: the display code is reached with damaged values too.
inline void render(const DatError& e) {
  (void)e.message();
  (void)e.diagnostic();
}

inline std::uint32_t le32(Input bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) v |= std::uint32_t{bytes[at + i]} << (8 * i);
  return v;
}

// Packs a record with `pack`, reads the bytes back with `read` and packs again: the read must take
// all the bytes and the second packing must repeat the first. Returns the first packing.
template <class Record, class Read, class Pack>
std::pair<Bytes, Verdict> canonical(const char* what, const Record& record, Read&& read, Pack&& pack) {
  Bytes first;
  ByteWriter w1(first);
  if (auto st = pack(record, w1); !st) {
    return {first, fmt::format("{}: a record that was read does not write: {}", what, st.error().to_string())};
  }
  ByteReader r(first);
  auto again = read(r);
  if (!again) {
    return {first, fmt::format("{}: the written record does not read back: {}", what, again.error().to_string())};
  }
  if (r.position() != first.size()) {
    return {first, fmt::format("{}: reading back stopped at {} of {} bytes", what, r.position(), first.size())};
  }
  Bytes second;
  ByteWriter w2(second);
  if (auto st = pack(*again, w2); !st) {
    return {first, fmt::format("{}: the record read back does not write: {}", what, st.error().to_string())};
  }
  return {first, differ(what, first, second)};
}

}  // namespace detail

// The header and block-chain layout a chain check builds around its input.
struct ChainInput {
  std::uint32_t block_size = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  Bytes image;
};

// Input: block size, offset and size (u32 each), then the file's bytes; the header is laid over
// them with no directory, so the fuzzer works on the chain alone.
inline std::optional<ChainInput> chain_input(Input input) {
  if (input.size() < 12) return std::nullopt;
  ChainInput c;
  c.block_size = detail::le32(input, 0);
  c.offset = detail::le32(input, 4);
  c.size = detail::le32(input, 8);
  c.image.assign(input.begin() + 12, input.end());
  if (c.image.size() < DatHeader::kFileOffset + DatHeader::kSize) c.image.resize(DatHeader::kFileOffset + DatHeader::kSize);
  Bytes header;
  ByteWriter w(header);
  w.u32(kDatMagic);
  w.u32(c.block_size);
  w.u32(static_cast<std::uint32_t>(c.image.size()));
  for (int i = 0; i < 5; ++i) w.u32(0);  // dataset, subset, free list
  w.u32(0);                              // root offset: no directory
  std::copy(header.begin(), header.end(), c.image.begin() + DatHeader::kFileOffset);
  return c;
}

// The chain rule written plainly over the whole image: the link word, then the block's share of
// what remains; the last block holds all that remains.
inline std::optional<Bytes> reference_chain(const ChainInput& c) {
  Bytes out;
  std::uint64_t block = c.offset;
  const std::uint64_t capacity = c.block_size - 4u;
  for (std::size_t hops = 0; out.size() < c.size; ++hops) {
    if (hops > c.image.size() || block + 4 > c.image.size()) return std::nullopt;
    const std::uint32_t next = detail::le32(c.image, block);
    const std::uint64_t want = c.size - out.size();
    const std::uint64_t take = next == 0 ? want : std::min(want, capacity);
    if (next != 0 && take == 0) return std::nullopt;
    if (block + 4 + take > c.image.size()) return std::nullopt;
    out.insert(out.end(), c.image.begin() + static_cast<std::ptrdiff_t>(block + 4),
               c.image.begin() + static_cast<std::ptrdiff_t>(block + 4 + take));
    block = next;
  }
  return out;
}

inline Verdict check_dat_chain(Input input) {
  auto c = chain_input(input);
  if (!c) return std::nullopt;
  MemFile file;
  if (!file.assign(c->image)) return std::nullopt;
  auto db = DatDatabase::open(file.path());
  if (!db) return "a DAT without a directory does not open: " + db.error().message();
  auto data = db->read_file_data(c->offset, c->size);
  // Blocks taken from memory give what the file gives, bytes or error, wherever the extent is cut.
  const std::uint64_t length = c->image.size();
  const std::uint64_t span = db->chains().consecutive_extent(c->size);
  Bytes extent_bytes;
  Bytes gathered;
  for (const auto& [begin, end] : {std::pair<std::uint64_t, std::uint64_t>{0, length},
                                   {c->offset, c->offset + span / 2}, {c->offset, c->offset + span},
                                   {std::uint64_t{c->offset} + c->block_size, length}}) {
    const auto extent = db->chains().read_extent(begin, end, extent_bytes);
    if (!extent) return "a range of the file does not read: " + extent.error().message();
    const auto got = db->chains().read(c->offset, c->size, *extent, gathered);
    if (got.has_value() != data.has_value()) {
      return fmt::format("chain through the extent 0x{:X}..0x{:X} {} where the file read {}", begin, end,
                         got ? "reads" : "fails", data ? "reads" : "fails");
    }
    if (!got) {
      if (got.error().message() != data.error().message()) return "chain through an extent fails otherwise: " + got.error().message();
    } else if (auto differs = detail::differ("chain through an extent", *got, *data)) {
      return differs;
    }
  }
  if (!data) {
    detail::render(data.error());
    return std::nullopt;
  }
  auto expected = reference_chain(*c);
  if (!expected) return fmt::format("chain at 0x{:08X} of {} bytes reads, but does not by the plain rule", c->offset, c->size);
  return detail::differ("chain against the plain rule", *data, *expected);
}

// The LRS rule written plainly, one byte at a time: the length word, then per flag bit a literal
// or a back-reference (distance in 12 bits, length 2 to 17) that reads from the first byte while
// fewer than `distance` bytes exist. Ends at the announced length, at a back-reference with
// nothing to copy from, or where the stream runs out.
inline Bytes reference_lrs(Input input) {
  if (input.size() < 4) return {input.begin(), input.end()};
  const std::uint32_t expected = detail::le32(input, 0);
  const Input stream = input.subspan(4);
  Bytes out;
  std::size_t i = 0;
  while (i < stream.size() && out.size() < expected) {
    const std::uint8_t flags = stream[i++];
    for (unsigned bit = 0x80; bit != 0 && out.size() < expected; bit >>= 1) {
      if ((flags & bit) == 0) {
        if (i >= stream.size()) return out;
        out.push_back(stream[i++]);
        continue;
      }
      if (i + 1 >= stream.size()) return out;
      const std::size_t distance = stream[i] + 256u * (stream[i + 1] >> 4);
      const std::size_t length = (stream[i + 1] & 0x0Fu) + 2;
      if (distance == 0 || out.empty()) return out;
      i += 2;
      for (std::size_t k = 0; k < length && out.size() < expected; ++k) {
        const std::uint8_t b = out[out.size() - std::min(out.size(), distance)];
        out.push_back(b);
      }
    }
  }
  return out;
}

// Opening a DAT file (header and directory walk) and reading every file it lists; files that read
// are written into a new DAT and must come back unchanged.
inline Verdict check_dat_open(Input input) {
  MemFile file;
  if (!file.assign(input)) return std::nullopt;
  auto db = DatDatabase::open(file.path());
  if (!db) {
    detail::render(db.error());
    return std::nullopt;
  }
  // Directory nodes are disjoint blocks of the file, so its length bounds how many entries it can list.
  if (db->file_count() > DatNode::kEntrySlots * (input.size() / DatNode::kSize)) {
    return fmt::format("{} directory entries from a {}-byte file", db->file_count(), input.size());
  }
  std::vector<DatFileSpec> kept;
  std::size_t kept_bytes = 0;
  const auto entries = db->entries();
  // The converter's road: the checked files planned as one batch, read through its window.
  DatPayloadReader reader;
  reader.plan(*db, entries.first(std::min(entries.size(), kMaxEntriesChecked)));
  for (std::size_t i = 0; i < entries.size() && i < kMaxEntriesChecked; ++i) {
    const DatFileEntry& e = entries[i];
    if (i > 0 && entries[i - 1].id >= e.id) return fmt::format("directory not ascending at entry {}", i);
    if (db->find(e.id) != &entries[i]) return fmt::format("find(0x{:08X}) misses its entry", e.id);
    auto raw = db->read_file_data(e.offset, e.size);
    auto payload = db->get_file(e.id);
    if (const auto through = reader.read(e); through.has_value() != payload.has_value()) {
      return fmt::format("file 0x{:08X} {} through the payload reader but {} through get_file", e.id,
                         through ? "reads" : "fails", payload ? "reads" : "fails");
    } else if (!through && through.error().message() != payload.error().message()) {
      return fmt::format("file 0x{:08X} fails otherwise through the payload reader: {}", e.id, through.error().message());
    } else if (through) {
      if (auto v = detail::differ("the payload reader against get_file", *through, *payload)) return v;
    }
    if (!raw) {
      detail::render(raw.error());
      if (payload) return fmt::format("file 0x{:08X} reads through get_file but not read_file_data", e.id);
      continue;
    }
    if (raw->size() != e.size) return fmt::format("file 0x{:08X}: {} bytes read of {}", e.id, raw->size(), e.size);
    if (!payload) return fmt::format("file 0x{:08X}: get_file fails where its chain reads", e.id);
    // Against the input itself: the chain walked by the plain rule, then LRS by the plain rule.
    const ChainInput plain{db->header().block_size, e.offset, e.size, Bytes(input.begin(), input.end())};
    const std::optional<Bytes> chain = reference_chain(plain);
    if (!chain) return fmt::format("file 0x{:08X} reads where the plain chain rule finds no chain", e.id);
    const Bytes decoded = e.compressed() ? reference_lrs(*chain) : *chain;
    if (auto v = detail::differ("get_file against the plain chain and LRS rules", *payload, decoded)) return v;
    if (kept.size() < kMaxRoundTripFiles && kept_bytes + payload->size() <= kMaxRoundTripBytes) {
      kept_bytes += payload->size();
      kept.push_back({e.id, std::move(*payload), e.compressed()});
    }
  }
  if (auto missing = db->get_file(0xFFFFFFFF); !missing) detail::render(missing.error());

  DatWriterOptions options;
  const std::uint32_t block_size = db->header().block_size;
  options.block_size = block_size >= 64 && block_size <= 4096 ? block_size : 256;
  options.max_entries_per_node = 1 + (block_size % 61);
  MemFile copy;
  if (!copy.assign(build_dat(options, kept))) return std::nullopt;
  auto reopened = DatDatabase::open(copy.path());
  if (!reopened) return "a written DAT does not open: " + reopened.error().message();
  if (reopened->file_count() != kept.size()) {
    return fmt::format("{} files written, {} read back", kept.size(), reopened->file_count());
  }
  for (const DatFileSpec& f : kept) {
    auto back = reopened->get_file(f.id);
    if (!back) return fmt::format("written file 0x{:08X} does not read back: {}", f.id, back.error().message());
    if (auto v = detail::differ("payload through the DAT writer", f.payload, *back)) return v;
  }
  return std::nullopt;
}

// LRS decoding of any bytes against the plain rule, also into a buffer that earlier inputs left
// dirty; and encoder and decoder as inverses.
inline Verdict check_lrs(Input input) {
  const Bytes decoded = decompress_lrs(input);
  if (input.size() >= 4 && decoded.size() > detail::le32(input, 0)) {
    return fmt::format("decoded {} bytes where {} were announced", decoded.size(), detail::le32(input, 0));
  }
  if (auto v = detail::differ("decode against the plain rule", decoded, reference_lrs(input))) return v;
  static thread_local Bytes reused;
  const auto view = decompress_lrs(input, reused);
  if (auto v = detail::differ("decode into a reused buffer", Bytes(view.begin(), view.end()), decoded)) return v;
  if (auto v = detail::differ("decode of the encoded input", decompress_lrs(compress_lrs(input)), input)) return v;
  return detail::differ("decode of the encoded output", decompress_lrs(compress_lrs(decoded)), decoded);
}

// Compressed u32 values one after another, then the whole input as a smart vector.
inline Verdict check_encoding(Input input) {
  ByteReader r(input);
  for (;;) {
    auto v = read_compressed_u32(r);
    if (!v) break;
    Bytes out;
    ByteWriter w(out);
    if (auto st = write_compressed_u32(w, *v); !st) return fmt::format("{} was read but does not write", *v);
    const std::size_t shortest = *v < 0x80 ? 1 : *v < 0x4000 ? 2 : 4;
    if (out.size() != shortest) return fmt::format("{} written in {} bytes", *v, out.size());
    ByteReader back(out);
    if (auto again = read_compressed_u32(back); !again || *again != *v) return fmt::format("{} does not read back", *v);
  }
  ByteReader vr(input);
  auto values = read_smart_vec(vr);
  if (!values) return std::nullopt;
  Bytes out;
  ByteWriter w(out);
  if (!write_compressed_u32(w, static_cast<std::uint32_t>(values->size()))) return "a smart vector's count does not write";
  for (std::uint32_t v : *values) w.u32(v);
  ByteReader back(out);
  auto again = read_smart_vec(back);
  if (!again || *again != *values || back.remaining() != 0) return "a smart vector does not read back";
  return std::nullopt;
}

// The first byte picks the flavour; a tree that reads writes back byte for byte.
inline Verdict check_bsp(Input input) {
  if (input.empty()) return std::nullopt;
  const auto type = static_cast<BspTreeType>(input[0] % 3);
  const Input body = input.subspan(1);
  ByteReader r(body);
  auto tree = BspNode::read(r, type);
  if (!tree) {
    (void)tree.error().to_string();
    return std::nullopt;
  }
  Bytes out;
  ByteWriter w(out);
  if (auto st = tree->write(w, type); !st) return "a tree that was read does not write: " + st.error().to_string();
  return detail::differ("tree written back", out, body.first(r.position()));
}

inline Verdict check_gfx_obj(Input input) {
  ByteReader r(input);
  auto obj = GfxObj::unpack(r);
  if (!obj) {
    (void)obj.error().to_string();
    return std::nullopt;
  }
  const auto read = [](ByteReader& rr) { return GfxObj::unpack(rr); };
  const auto pack = [](const GfxObj& g, ByteWriter& w) { return g.pack(w); };
  if (auto [bytes, v] = detail::canonical("graphics object", *obj, read, pack); v) return v;
  const auto tree_bytes = [](const std::optional<BspNode>& tree, BspTreeType type) {
    Bytes out;
    ByteWriter w(out);
    if (tree) (void)tree->write(w, type);
    return out;
  };
  const Bytes physics_tree = tree_bytes(obj->physics_bsp, BspTreeType::Physics);
  const auto physics = obj->physics_polygons;
  const auto vertices = obj->vertices;
  const auto surfaces = obj->surfaces;
  obj->prune();
  // Against the record as read: collision data whole, drawing data gone, and exactly the vertices the
  // physics polygons name (those that exist), without texture coordinates.
  if (obj->drawing_bsp || !obj->drawing_polygons.empty()) return "pruning left drawing data";
  if (obj->physics_polygons.size() != physics.size()) return "pruning changed the physics polygons";
  for (const auto& [id, polygon] : physics) {
    const Polygon* kept = obj->physics_polygons.find(id);
    if (kept == nullptr || !(*kept == polygon)) return fmt::format("pruning changed physics polygon {}", id);
  }
  if (tree_bytes(obj->physics_bsp, BspTreeType::Physics) != physics_tree) return "pruning changed the physics tree";
  if (obj->surfaces != surfaces) return "pruning changed the surface list";
  std::set<std::uint16_t> named;
  for (const auto& [id, polygon] : physics) {
    for (std::int16_t v : polygon.vertex_ids) {
      if (v >= 0 && vertices.find(static_cast<std::uint16_t>(v)) != nullptr) named.insert(static_cast<std::uint16_t>(v));
    }
  }
  if (obj->vertices.size() != named.size()) {
    return fmt::format("pruning kept {} vertices where the physics polygons name {}", obj->vertices.size(), named.size());
  }
  for (const auto& [id, vertex] : obj->vertices) {
    const SWVertex* before = vertices.find(id);
    if (!named.contains(id) || before == nullptr) return fmt::format("pruning kept vertex {}, which no physics polygon names", id);
    if (std::bit_cast<std::uint32_t>(vertex.origin.x) != std::bit_cast<std::uint32_t>(before->origin.x) ||
        std::bit_cast<std::uint32_t>(vertex.origin.y) != std::bit_cast<std::uint32_t>(before->origin.y) ||
        std::bit_cast<std::uint32_t>(vertex.origin.z) != std::bit_cast<std::uint32_t>(before->origin.z)) {
      return fmt::format("pruning moved vertex {}", id);
    }
    if (!vertex.uvs.empty()) return fmt::format("pruning kept the texture coordinates of vertex {}", id);
  }
  auto [pruned, v] = detail::canonical("pruned graphics object", *obj, read, pack);
  return v;
}

// Every count of a cell is stored as read, so a cell that reads writes back byte for byte.
inline Verdict check_env_cell(Input input) {
  ByteReader r(input);
  auto cell = EnvCell::unpack(r);
  if (!cell) {
    (void)cell.error().to_string();
    return std::nullopt;
  }
  Bytes out;
  ByteWriter w(out);
  if (auto st = cell->pack(w); !st) return "a cell that was read does not write: " + st.error().to_string();
  if (auto v = detail::differ("cell written back", out, input.first(r.position()))) return v;
  cell->surfaces.clear();
  const auto read = [](ByteReader& rr) { return EnvCell::unpack(rr); };
  const auto pack = [](const EnvCell& c, ByteWriter& ww) { return c.pack(ww); };
  return detail::canonical("pruned cell", *cell, read, pack).second;
}

inline Verdict check_environment(Input input) {
  ByteReader r(input);
  auto env = Environment::unpack(r);
  if (!env) {
    (void)env.error().to_string();
    return std::nullopt;
  }
  const auto read = [](ByteReader& rr) { return Environment::unpack(rr); };
  const auto pack = [](const Environment& e, ByteWriter& w) { return e.pack(w); };
  return detail::canonical("environment", *env, read, pack).second;
}

inline Verdict check_setup_model(Input input) {
  ByteReader r(input);
  auto setup = SetupModel::unpack(r);
  if (!setup) {
    (void)setup.error().to_string();
    return std::nullopt;
  }
  const auto read = [](ByteReader& rr) { return SetupModel::unpack(rr); };
  const auto pack = [](const SetupModel& s, ByteWriter& w) { return s.pack(w); };
  if (auto v = detail::canonical("setup", *setup, read, pack).second) return v;
  setup->prune();
  return detail::canonical("pruned setup", *setup, read, pack).second;
}

inline Verdict check_animation(Input input) {
  ByteReader r(input);
  auto animation = Animation::read(r);
  // Motion derivation's short reader must take exactly what the full reader takes.
  ByteReader short_reader(input);
  auto motion = Animation::read_root_motion(short_reader);
  if (motion.has_value() != animation.has_value()) return "root-motion reader and full reader disagree";
  if (!animation) {
    (void)animation.error().to_string();
    return std::nullopt;
  }
  if (short_reader.position() != r.position()) return "root-motion reader stops elsewhere than the full reader";
  if (motion->id != animation->id || motion->origins.size() != animation->position_frames.size()) {
    return "root-motion reader keeps another id or frame count";
  }
  for (std::size_t i = 0; i < motion->origins.size(); ++i) {
    const Vector3& a = motion->origins[i];
    const Vector3& b = animation->position_frames[i].origin;
    if (std::bit_cast<std::uint32_t>(a.x) != std::bit_cast<std::uint32_t>(b.x) ||
        std::bit_cast<std::uint32_t>(a.y) != std::bit_cast<std::uint32_t>(b.y) ||
        std::bit_cast<std::uint32_t>(a.z) != std::bit_cast<std::uint32_t>(b.z)) {
      return "root-motion reader keeps other origins";
    }
  }
  if (animation->part_frames.size() != animation->num_frames) return "key frame count differs from num_frames";
  const auto read = [](ByteReader& rr) { return Animation::read(rr); };
  const auto pack = [](const Animation& a, ByteWriter& w) -> RecordStatus {
    w.bytes(pack_animation(a));
    return {};
  };
  return detail::canonical("animation", *animation, read, pack).second;
}

inline Verdict check_motion_table(Input input) {
  ByteReader r(input);
  auto table = MotionTable::read(r);
  if (!table) {
    (void)table.error().to_string();
    return std::nullopt;
  }
  const auto read = [](ByteReader& rr) { return MotionTable::read(rr); };
  const auto pack = [](const MotionTable& t, ByteWriter& w) -> RecordStatus {
    w.bytes(pack_motion_table(t));
    return {};
  };
  return detail::canonical("motion table", *table, read, pack).second;
}

namespace detail {

// Unpacks a T from `bytes`; one that reads must pack, read back and pack again the same. With `exact`,
// the first packing must also be the bytes read: true of records whose padding is not kept only when
// it was zero.
template <class T>
Verdict record_round_trip(const char* what, Input bytes, bool exact) {
  ByteReader r(bytes);
  auto record = T::unpack(r);
  if (!record) {
    (void)record.error().to_string();
    return std::nullopt;
  }
  const auto read = [](ByteReader& rr) { return T::unpack(rr); };
  const auto pack = [](const T& t, ByteWriter& w) -> RecordStatus {
    if constexpr (std::is_void_v<decltype(t.pack(w))>) {
      t.pack(w);
      return {};
    } else {
      return t.pack(w);
    }
  };
  auto [first, verdict] = canonical(what, *record, read, pack);
  if (verdict) return verdict;
  if (exact) return differ(what, first, bytes.first(r.position()));
  if (first.size() != r.position()) return fmt::format("{}: {} bytes read, {} written", what, r.position(), first.size());
  return std::nullopt;
}

}  // namespace detail

// The first byte picks Palette, SurfaceTexture or Surface; a record that reads writes back byte for byte.
inline Verdict check_texture_records(Input input) {
  if (input.empty()) return std::nullopt;
  const Input rest = input.subspan(1);
  switch (input[0] % 3) {
    case 0: return detail::record_round_trip<Palette>("palette", rest, true);
    case 1: return detail::record_round_trip<SurfaceTexture>("surface texture", rest, true);
    default: return detail::record_round_trip<Surface>("surface", rest, true);
  }
}

// The first byte picks LandblockInfo, Scene or Region; their padding is written as zeros, so only a
// record read back from its own packing must repeat it byte for byte.
inline Verdict check_world_records(Input input) {
  if (input.empty()) return std::nullopt;
  const Input rest = input.subspan(1);
  switch (input[0] % 3) {
    case 0: return detail::record_round_trip<LandblockInfo>("landblock info", rest, false);
    case 1: return detail::record_round_trip<Scene>("scene", rest, true);
    default: return detail::record_round_trip<Region>("region", rest, false);
  }
}

// A render surface, then (optionally) a palette from the bytes after it; the pixels either decode to
// exactly width x height RGBA pixels or are refused, and the record writes back byte for byte.
inline Verdict check_render_surface(Input input) {
  ByteReader r(input);
  auto surface = RenderSurface::unpack(r);
  if (!surface) {
    (void)surface.error().to_string();
    return std::nullopt;
  }
  const Input record_bytes = input.first(r.position());
  ByteReader pr(input.subspan(r.position()));
  auto palette = Palette::unpack(pr);
  auto image = decode_rgba(*surface, palette ? &*palette : nullptr);
  if (image && image->rgba.size() != std::size_t{surface->width} * surface->height * 4) {
    return fmt::format("render surface: {} RGBA bytes for {} x {}", image->rgba.size(), surface->width, surface->height);
  }
  if (image && (surface->width > kMaxTextureSide || surface->height > kMaxTextureSide)) {
    return "render surface: an image past the largest side decoded";
  }
  const auto read = [](ByteReader& rr) { return RenderSurface::unpack(rr); };
  const auto pack = [](const RenderSurface& s, ByteWriter& w) -> RecordStatus {
    s.pack(w);
    return {};
  };
  auto [first, verdict] = detail::canonical("render surface", *surface, read, pack);
  if (verdict) return verdict;
  return detail::differ("render surface", first, record_bytes);
}

// Opening an archive and reading its entries; when every entry reads and their keys are distinct,
// writing them into a new archive and reading that gives the same entries.
inline Verdict check_zep_reader(Input input) {
  MemFile file;
  if (!file.assign(input)) return std::nullopt;
  auto zep = ZepReader::open(file.path());
  if (!zep) {
    detail::render(zep.error());
    return std::nullopt;
  }
  using Key = std::pair<std::string, std::uint32_t>;
  using Value = std::tuple<std::uint32_t, bool, Bytes>;
  std::map<Key, Value> entries;
  bool rewritable = zep->entries().size() <= kMaxEntriesChecked;
  std::size_t total = 0;
  for (std::size_t i = 0; i < zep->entries().size() && i < kMaxEntriesChecked; ++i) {
    const ZepIndexEntry& e = zep->entries()[i];
    if (const ZepIndexEntry* found = zep->find(e.ns.label(), e.file_id);
        found != nullptr && (found->ns.label() != e.ns.label() || found->file_id != e.file_id)) {
      return fmt::format("find({}, 0x{:08X}) returns another entry", e.ns.label(), e.file_id);
    }
    auto payload = zep->read(e);
    if (!payload) {
      detail::render(payload.error());
      rewritable = false;
      continue;
    }
    // A stored entry is read as stored; its uncompressed size is not checked against it.
    const std::size_t size = e.compressed() ? e.uncompressed_size : e.stored_size;
    if (payload->size() != size) {
      return fmt::format("entry 0x{:08X}: {} bytes read of {}", e.file_id, payload->size(), size);
    }
    total += payload->size();
    const bool fresh =
        entries.emplace(Key{std::string(e.ns.label()), e.file_id}, Value{e.file_type, e.pruned(), std::move(*payload)})
            .second;
    if (!fresh) rewritable = false;
  }
  if (!rewritable || total > kMaxRoundTripBytes) return std::nullopt;

  MemFile copy;
  {
    auto writer = ZepStreamWriter::create(copy.path());
    if (!writer) return "an archive cannot be created: " + writer.error().message();
    for (const auto& [key, value] : entries) {
      const auto& [type, pruned, bytes] = value;
      auto st = pruned ? writer->add_pruned(key.first, key.second, type, bytes) : writer->add(key.first, key.second, type, bytes);
      if (!st) return std::nullopt;  // a label the writer refuses: nothing to compare
    }
    if (auto st = writer->finish(); !st) return "a rewritten archive does not finish: " + st.error().message();
  }
  auto back = ZepReader::open(copy.path());
  if (!back) return "a rewritten archive does not open: " + back.error().message();
  if (back->entries().size() != entries.size()) {
    return fmt::format("{} entries rewritten, {} read back", entries.size(), back->entries().size());
  }
  for (const ZepIndexEntry& e : back->entries()) {
    auto it = entries.find(Key{std::string(e.ns.label()), e.file_id});
    if (it == entries.end()) return fmt::format("rewritten entry {}:0x{:08X} was never written", e.ns.label(), e.file_id);
    const auto& [type, pruned, bytes] = it->second;
    auto payload = back->read(e);
    if (!payload) return "a rewritten entry does not read: " + payload.error().message();
    if (e.file_type != type || e.pruned() != pruned) return fmt::format("entry 0x{:08X} changed type or flags", e.file_id);
    if (auto v = detail::differ("rewritten entry", bytes, *payload)) return v;
  }
  return std::nullopt;
}

// The library's targets by name, as fuzz/regressions/<name>/ holds their kept inputs.
struct NamedCheck {
  std::string_view target;
  Verdict (*check)(Input);
};
inline constexpr NamedCheck kLibraryChecks[] = {
    {"dat_open", check_dat_open},       {"dat_chain", check_dat_chain},
    {"lrs", check_lrs},                 {"encoding", check_encoding},
    {"bsp", check_bsp},                 {"gfx_obj", check_gfx_obj},
    {"env_cell", check_env_cell},       {"environment", check_environment},
    {"setup_model", check_setup_model}, {"animation", check_animation},
    {"motion_table", check_motion_table}, {"texture_records", check_texture_records},
    {"render_surface", check_render_surface}, {"world_records", check_world_records},
    {"zep_reader", check_zep_reader},
};
// Targets over the tools' code, whose kept inputs the tools' own suites replay.
inline constexpr std::string_view kToolTargets[] = {"kinematics", "zep_verify"};

}  // namespace qm::fuzz
