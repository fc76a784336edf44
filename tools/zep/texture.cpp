// zep texture: follows Surface -> SurfaceTexture -> RenderSurface (+ Palette), decodes, writes a PNG.
#include "tools/zep/texture.h"

#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/try.h"
#include "dat/file_type.h"
#include "dat/formats/palette.h"
#include "dat/formats/render_surface.h"
#include "dat/formats/surface.h"
#include "dat/formats/surface_texture.h"
#include "dat/formats/texture_pixels.h"
#include "tools/zep/archive.h"
#include "tools/zep/record_json.h"
#include "tools/zep/text.h"
#include "tools/zep/type_names.h"

namespace qm::zep {

namespace {

// The command name that print_failure puts on every failure line.
constexpr std::string_view kCommand = "texture";

// Each step of the chain yields either its result or the text of the failure line.
template <class T>
using Found = std::expected<T, std::string>;

// Finds a record by id and parses it as T; `referrer` says who named it, for the message.
class Chain {
 public:
  // Keeps a reference, so the OpenedArchive must outlive the Chain; run_texture keeps both in one
  // scope.
  explicit Chain(const OpenedArchive& archive) : archive_(archive) {}

  // The entry itself, from its namespace.
  Found<const ZepIndexEntry*> entry(const EntryRef& ref) const {
    // Looks only in the namespace given, with no fallback to the other namespaces, unlike named().
    const ZepIndexEntry* e = archive_.reader.find(ref.ns, ref.file_id);
    if (e == nullptr) return std::unexpected(fmt::format("no entry {}:0x{:08X}", display_label(ref.ns), ref.file_id));
    return e;
  }

  // An id a record of namespace `home` names: `home` first, then the other namespaces.
  Found<const ZepIndexEntry*> named(std::string_view home, std::uint32_t id, std::string_view kind,
                                    std::string_view referrer) const {
    // The referring record's own namespace wins when an id is in several namespaces. The loop
    // skips home so that it is not searched twice.
    if (const ZepIndexEntry* e = archive_.reader.find(home, id)) return e;
    for (const ZepNamespaceRecord& ns : archive_.reader.namespaces()) {
      if (ns.ns.label() == home) continue;
      if (const ZepIndexEntry* e = archive_.reader.find(ns.ns.label(), id)) return e;
    }
    return std::unexpected(fmt::format("{} names {} 0x{:08X}, which is not in the archive", referrer, kind, id));
  }

  template <class T>
  Found<T> parse(const ZepIndexEntry& e, RecordKind kind) const {
    // Built before the type check so that read and parse failures share one form, such as
    // eor/portal:0x06000005 (RenderSurface).
    const std::string key = fmt::format("{} ({})", entry_key(e.ns, e.file_id), record_kind_name(kind));
    // The kind is checked first, so an entry of the wrong type fails without its payload being
    // read.
    if (record_kind(e.file_type) != kind) {
      return std::unexpected(fmt::format("{} has file type {}, not {}", entry_key(e.ns, e.file_id),
                                         describe_type(e.file_type), record_kind_name(kind)));
    }
    auto payload = archive_.reader.read(e);
    if (!payload) return std::unexpected(fmt::format("{} does not read: {}", key, payload.error().message()));
    ByteReader r(*payload);
    auto record = T::unpack(r);
    if (!record) {
      std::string text = record.error().to_string();
      // Parse errors may span lines. They are joined with ';' so the failure stays a single line
      // on err.
      for (char& c : text) c = c == '\n' ? ';' : c;
      return std::unexpected(fmt::format("{} does not parse: {}", key, text));
    }
    return std::move(*record);
  }

 private:
  const OpenedArchive& archive_;
};

// Produces text such as "Surface eor/portal:0x08000006", used as the referrer in messages and in
// the success line.
std::string describe(const ZepIndexEntry& e, std::string_view kind) {
  return fmt::format("{} {}", kind, entry_key(e.ns, e.file_id));
}

// An image together with the text that ends the success line and names the record it came from.
struct Picture {
  RgbaImage image;
  std::string source;  // what was decoded, for the report line
};

// Walks from the requested entry down the chain. Each stage starts from what the previous stage
// found, so the input may be a Surface, a SurfaceTexture or a RenderSurface.
Found<Picture> resolve(const Chain& chain, const TextureOptions& options) {
  const ZepIndexEntry* entry = nullptr;
  QM_TRY(entry, chain.entry(options.ref));
  const std::string home(entry->ns.label());

  std::uint32_t palette_id = 0;
  // Starting at entry lets a SurfaceTexture input skip the Surface stage and be parsed as itself.
  const ZepIndexEntry* surface_entry = entry;
  if (entry->file_type == DatFileType::Surface) {
    Surface surface;
    QM_TRY(surface, chain.parse<Surface>(*entry, RecordKind::Surface));
    // A Surface with no texture becomes a single pixel. Its colour has alpha in the top byte, then
    // R, G and B, so 0x80102030 gives RGBA 10 20 30 80 in hex.
    if (!surface.has_texture()) {
      const std::uint32_t c = surface.colour;
      RgbaImage one{1, 1, {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 24)}};
      return Picture{std::move(one), fmt::format("the colour 0x{:08X} of {}", c, describe(*entry, "Surface"))};
    }
    palette_id = surface.palette_id;
    // Only a Surface sets palette_id; for any other input it stays 0, which means no Surface
    // palette.
    QM_TRY(surface_entry, chain.named(home, surface.texture_id, "SurfaceTexture", describe(*entry, "Surface")));
  }
  // render_entry likewise starts at the input, so a RenderSurface input goes straight to parsing.
  const ZepIndexEntry* render_entry = surface_entry;
  // For a Surface input, this parses the texture the Surface named, not the Surface itself.
  if (entry->file_type == DatFileType::Surface || entry->file_type == DatFileType::SurfaceTexture) {
    SurfaceTexture texture;
    QM_TRY(texture, chain.parse<SurfaceTexture>(*surface_entry, RecordKind::SurfaceTexture));
    // Only the first listed RenderSurface is used, and an empty list is an error rather than an
    // empty image.
    if (texture.render_surfaces.empty()) {
      return std::unexpected(fmt::format("{} lists no RenderSurface", describe(*surface_entry, "SurfaceTexture")));
    }
    // The search starts in the texture's own namespace, which may differ from the input's when the
    // texture was found by fallback.
    QM_TRY(render_entry, chain.named(surface_entry->ns.label(), texture.render_surfaces.front(), "RenderSurface",
                                     describe(*surface_entry, "SurfaceTexture")));
  } else if (entry->file_type != DatFileType::RenderSurface) {
    return std::unexpected(fmt::format("{} has file type {}: texture takes a RenderSurface, a SurfaceTexture or a Surface",
                                       entry_key(entry->ns, entry->file_id), describe_type(entry->file_type)));
  }
  RenderSurface render;
  QM_TRY(render, chain.parse<RenderSurface>(*render_entry, RecordKind::RenderSurface));

  std::optional<Palette> palette;
  // A palette is looked up only for paletted formats; otherwise any palette id is ignored.
  if (PixelFormat::has_palette(render.pixel_format)) {
    const ZepIndexEntry* palette_entry = nullptr;
    // --palette is an exact entry reference with no namespace fallback, and it must still parse as
    // a Palette.
    if (options.palette) {
      QM_TRY(palette_entry, chain.entry(*options.palette));
    } else {
      // The Surface's palette wins over the texture's default.
      const std::uint32_t id = palette_id != 0 ? palette_id : render.default_palette.value_or(0);
      // The referrer names whichever record supplied the id, so a missing palette is blamed on
      // that record.
      const std::string referrer = palette_id != 0 ? describe(*entry, "Surface") : describe(*render_entry, "RenderSurface");
      // An id of 0 means no palette, and decode_rgba then gets nullptr.
      if (id != 0) QM_TRY(palette_entry, chain.named(render_entry->ns.label(), id, "Palette", referrer));
    }
    if (palette_entry != nullptr) QM_TRY(palette, chain.parse<Palette>(*palette_entry, RecordKind::Palette));
  }
  auto image = decode_rgba(render, palette ? &*palette : nullptr);
  if (!image) return std::unexpected(fmt::format("{}: {}", entry_key(render_entry->ns, render_entry->file_id), image.error().message));
  const auto format = PixelFormat::name(render.pixel_format);
  // The palette id appears in the source text only when a palette was used.
  return Picture{std::move(*image), fmt::format("{} ({}{})", describe(*render_entry, "RenderSurface"), format,
                                               palette ? fmt::format(", palette 0x{:08X}", palette->id) : "")};
}

Found<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  // The unique_ptr frees the encoder context on every return path.
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
  if (!ctx) return std::unexpected(std::string("the PNG encoder could not start"));
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  // Each spng call runs only if the previous one returned 0, so rc holds the first failure for the
  // message.
  int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0) {
    // The buffer is 8-bit RGBA, matching the header's bit depth and colour type, and FINALIZE
    // completes the PNG stream.
    rc = spng_encode_image(ctx.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (rc != 0) return std::unexpected(fmt::format("PNG encoding failed: {}", spng_strerror(rc)));
  std::size_t size = 0;
  // The caller owns this buffer, so it is released with std::free after the bytes are copied.
  const std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &size, &rc), &std::free);
  if (!png) return std::unexpected(fmt::format("PNG encoding failed: {}", spng_strerror(rc)));
  const auto* bytes = static_cast<const std::uint8_t*>(png.get());
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// Written beside the target and renamed over it, so that a failure never leaves a partial picture.
Found<void> write_file(const std::filesystem::path& out, std::span<const std::uint8_t> bytes) {
  // The temporary file sits in the target's directory, so the rename below stays within one
  // filesystem.
  std::string temp = out.string() + ".XXXXXX";
  // mkstemp replaces the X's in place, so afterwards temp names the created file.
  const int fd = mkstemp(temp.data());
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", quoted_path(temp), std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A write of zero bytes ends the loop, so it cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // errno is saved before close, which may change it; a short write with errno 0 is reported as
  // EIO.
  const int saved = done < bytes.size() ? (errno != 0 ? errno : EIO) : 0;
  // The descriptor is closed even after a failed write. A failed close also counts as a failure,
  // and either way the temporary file is removed.
  const bool closed = ::close(fd) == 0;
  if (saved != 0 || !closed) {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", quoted_path(out), std::strerror(saved != 0 ? saved : errno)));
  }
  // mkstemp makes the file private; a picture is as readable as any file the user creates.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temp.c_str(), 0666 & ~mask);
  // Above, umask(0) only reads the current mask, which is restored at once; a mask of 022 gives
  // mode 0644. rename replaces out in one step, so out holds either the old file or the whole new
  // one.
  if (std::rename(temp.c_str(), out.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", quoted_path(out), std::strerror(e)));
  }
  return {};
}

}  // namespace

// Opens, resolves, encodes, then writes. Each stage ends the run at its first failure with one
// line on err and kExitDamaged, and only the last stage touches the output path.
int run_texture(const std::filesystem::path& path, const TextureOptions& options, std::FILE* out, std::FILE* err) {
  auto archive = open_archive(path);
  if (!archive) {
    print_failure(err, kCommand, path, archive.error().message());
    return kExitDamaged;
  }
  const Chain chain(*archive);
  auto picture = resolve(chain, options);
  if (!picture) {
    print_failure(err, kCommand, path, picture.error());
    return kExitDamaged;
  }
  auto png = encode_png(picture->image);
  if (!png) {
    print_failure(err, kCommand, path, png.error());
    return kExitDamaged;
  }
  if (auto written = write_file(options.out, *png); !written) {
    print_failure(err, kCommand, path, written.error());
    return kExitDamaged;
  }
  // The success line goes to out only once the file is in place.
  fmt::print(out, "{}: {} x {} RGBA from {}\n", quoted_path(options.out), picture->image.width, picture->image.height,
             picture->source);
  return kExitOk;
}

}  // namespace qm::zep
