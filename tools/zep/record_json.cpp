// JSON of the parsed records: field names and order follow the library's structs.
#include "tools/zep/record_json.h"

#include <cmath>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/byte_reader.h"
#include "common/math.h"
#include "common/try.h"
#include "dat/file_type.h"
#include "dat/formats/bsp.h"
#include "dat/formats/env_cell.h"
#include "dat/formats/environment.h"
#include "dat/formats/gfx_obj.h"
#include "dat/formats/landblock.h"
#include "dat/formats/palette.h"
#include "dat/formats/polygon.h"
#include "dat/formats/render_surface.h"
#include "dat/formats/setup_model.h"
#include "dat/formats/surface.h"
#include "dat/formats/surface_texture.h"
#include "tools/zep/sha256.h"

namespace qm::zep {

namespace {

// A float widened to double prints as the double's shortest form, which parses back to the same
// value; that value is exactly the float.
Json num(float value) {
  // JSON has no NaN or infinity, so these become strings.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return static_cast<double>(value);
}

Json to_json(const Vector3& v) { return {{"x", num(v.x)}, {"y", num(v.y)}, {"z", num(v.z)}}; }
Json to_json(const Quaternion& q) { return {{"w", num(q.w)}, {"x", num(q.x)}, {"y", num(q.y)}, {"z", num(q.z)}}; }
Json to_json(const Sphere& s) { return {{"center", to_json(s.center)}, {"radius", num(s.radius)}}; }
Json to_json(const Frame& f) { return {{"origin", to_json(f.origin)}, {"orientation", to_json(f.orientation)}}; }

// Arithmetic elements are pushed as they are; any other element type needs a to_json overload,
// such as those for Vector3, Sphere or Frame.
template <class T>
Json list(const std::vector<T>& values) {
  Json out = Json::array();
  for (const auto& v : values) {
    if constexpr (std::is_arithmetic_v<T>) {
      out.push_back(v);
    } else {
      out.push_back(to_json(v));
    }
  }
  return out;
}

// Absent values become null rather than a missing key, so every object has the same set of keys.
Json optional_id(const std::optional<std::uint32_t>& id) { return id ? Json(*id) : Json(nullptr); }

// The id comes from the map key, not from the Polygon.
Json polygon_json(std::uint16_t id, const Polygon& p) {
  return {{"id", id},
          {"point_count", p.point_count},
          {"uv_flags", p.uv_flags},
          {"sides_type", p.sides_type},
          {"pos_surface", p.pos_surface},
          {"neg_surface", p.neg_surface},
          {"vertex_ids", list(p.vertex_ids)},
          {"pos_uv_indices", list(p.pos_uv_indices)},
          {"neg_uv_indices", list(p.neg_uv_indices)}};
}

// Output follows the map's iteration order.
Json polygons_json(const SortedMap<std::uint16_t, Polygon>& polygons) {
  Json out = Json::array();
  for (const auto& [id, p] : polygons) out.push_back(polygon_json(id, p));
  return out;
}

Json vertices_json(const SortedMap<std::uint16_t, SWVertex>& vertices) {
  Json out = Json::array();
  for (const auto& [id, v] : vertices) {
    Json uvs = Json::array();
    // Each uv becomes a small {u, v} object.
    for (const Vec2Duv& uv : v.uvs) uvs.push_back({{"u", num(uv.u)}, {"v", num(uv.v)}});
    out.push_back({{"id", id}, {"num_uvs", v.num_uvs}, {"origin", to_json(v.origin)}, {"normal", to_json(v.normal)},
                   {"uvs", std::move(uvs)}});
  }
  return out;
}

// Counts over the whole tree, walked with an explicit stack: the depth comes from the data.
Json bsp_summary(const BspNode& root) {
  std::uint64_t nodes = 0, internal = 0, leaves = 0, portals = 0, polygon_refs = 0, portal_polys = 0, depth = 0;
  std::vector<std::pair<const BspNode*, std::uint64_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    ++nodes;
    depth = std::max(depth, level);
    const BspNode* pos = nullptr;
    const BspNode* neg = nullptr;
    // Leaves have no children; portals and internal nodes may have either child missing, and a
    // null child is simply not pushed.
    if (const auto* leaf = std::get_if<BspLeaf>(&node->kind)) {
      ++leaves;
      polygon_refs += leaf->polygons.size();
    } else if (const auto* portal = std::get_if<BspPortal>(&node->kind)) {
      ++portals;
      polygon_refs += portal->polygons.size();
      portal_polys += portal->portals.size();
      pos = portal->pos_node.get();
      neg = portal->neg_node.get();
    } else {
      const auto& in = std::get<InternalNode>(node->kind);
      ++internal;
      polygon_refs += in.polygons.size();
      pos = in.pos_node.get();
      neg = in.neg_node.get();
    }
    // neg is pushed before pos so pos is visited first, though the order does not change any
    // count.
    if (neg) stack.push_back({neg, level + 1});
    if (pos) stack.push_back({pos, level + 1});
  }
  return {{"nodes", nodes},       {"internal", internal},         {"leaves", leaves},
          {"portals", portals},   {"depth", depth},               {"polygon_refs", polygon_refs},
          {"portal_polys", portal_polys}};
}

// A missing tree becomes null, not an all-zero summary.
Json optional_bsp(const std::optional<BspNode>& tree) { return tree ? bsp_summary(*tree) : Json(nullptr); }

Json gfx_obj_json(const GfxObj& g) {
  return {{"id", g.id},
          {"flags", g.flags},
          {"surfaces", list(g.surfaces)},
          {"vertex_type", g.vertex_type},
          {"vertices", vertices_json(g.vertices)},
          {"physics_polygons", polygons_json(g.physics_polygons)},
          {"physics_bsp", optional_bsp(g.physics_bsp)},
          {"sort_center", to_json(g.sort_center)},
          {"drawing_polygons", polygons_json(g.drawing_polygons)},
          {"drawing_bsp", optional_bsp(g.drawing_bsp)},
          {"degrade_id", optional_id(g.degrade_id)}};
}

// Each location is written as its key, its part_id and its frame.
Json locations_json(const SetupMap<LocationType>& map) {
  Json out = Json::array();
  for (const auto& [key, loc] : map) out.push_back({{"key", key}, {"part_id", loc.part_id}, {"frame", to_json(loc.frame)}});
  return out;
}

// Two lower-case hex digits per byte; e.g. {0x0A, 0xFF} gives "0aff".
std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

Json setup_json(const SetupModel& s) {
  Json placements = Json::array();
  for (const auto& [key, placement] : s.placement_frames) {
    Json hooks = Json::array();
    for (const auto& h : placement.frame.hooks) {
      // Hook payloads are opaque bytes, so they are written as hex text rather than parsed.
      hooks.push_back({{"hook_type", h.hook_type}, {"direction", h.direction}, {"payload", hex_bytes(h.payload)}});
    }
    placements.push_back({{"key", key}, {"frames", list(placement.frame.frames)}, {"hooks", std::move(hooks)}});
  }
  Json cyl_spheres = Json::array();
  for (const auto& c : s.cyl_spheres) {
    cyl_spheres.push_back({{"origin", to_json(c.origin)}, {"radius", num(c.radius)}, {"height", num(c.height)}});
  }
  Json lights = Json::array();
  for (const auto& [key, l] : s.lights) {
    lights.push_back({{"key", key},
                      {"viewer_space_location", to_json(l.viewer_space_location)},
                      {"color", l.color},
                      {"intensity", num(l.intensity)},
                      {"falloff", num(l.falloff)},
                      {"cone_angle", num(l.cone_angle)}});
  }
  return {{"id", s.id},
          {"flags", s.flags},
          {"part_ids", list(s.part_ids)},
          {"parent_indices", list(s.parent_indices)},
          {"default_scales", list(s.default_scales)},
          {"holding_locations", locations_json(s.holding_locations)},
          {"connection_points", locations_json(s.connection_points)},
          {"placement_frames", std::move(placements)},
          {"cyl_spheres", std::move(cyl_spheres)},
          {"spheres", list(s.spheres)},
          {"height", num(s.height)},
          {"radius", num(s.radius)},
          {"step_up_height", num(s.step_up_height)},
          {"step_down_height", num(s.step_down_height)},
          {"sorting_sphere", to_json(s.sorting_sphere)},
          {"selection_sphere", to_json(s.selection_sphere)},
          {"lights", std::move(lights)},
          {"default_animation", optional_id(s.default_animation)},
          {"default_script", optional_id(s.default_script)},
          {"default_motion_table", optional_id(s.default_motion_table)},
          {"default_sound_table", optional_id(s.default_sound_table)},
          {"default_script_table", optional_id(s.default_script_table)}};
}

Json env_cell_json(const EnvCell& c) {
  Json portals = Json::array();
  for (const auto& p : c.cell_portals) {
    portals.push_back({{"flags", p.flags},
                       {"polygon_id", p.polygon_id},
                       {"other_cell_id", p.other_cell_id},
                       {"other_portal_id", p.other_portal_id}});
  }
  Json stabs = Json::array();
  for (const auto& s : c.stabs) stabs.push_back({{"stab_id", s.stab_id}, {"position", to_json(s.position)}});
  return {{"id", c.id},
          {"flags", c.flags},
          {"second_id", c.second_id},
          {"surfaces", list(c.surfaces)},
          {"environment_id", c.environment_id},
          {"cell_structure", c.cell_structure},
          {"cell_position", to_json(c.cell_position)},
          {"cell_portals", std::move(portals)},
          {"visible_cells", list(c.visible_cells)},
          {"stabs", std::move(stabs)},
          {"restriction_id", optional_id(c.restriction_id)}};
}

// cell_bsp and physics_bsp are always summarised; only drawing_bsp may be null.
Json environment_json(const Environment& e) {
  Json cells = Json::array();
  for (const auto& [key, c] : e.cells) {
    cells.push_back({{"key", key},
                     {"vertex_type", c.vertex_array.vertex_type},
                     {"vertices", vertices_json(c.vertex_array.vertices)},
                     {"polygons", polygons_json(c.polygons)},
                     {"portals", list(c.portals)},
                     {"cell_bsp", bsp_summary(c.cell_bsp)},
                     {"physics_polygons", polygons_json(c.physics_polygons)},
                     {"physics_bsp", bsp_summary(c.physics_bsp)},
                     {"drawing_bsp", optional_bsp(c.drawing_bsp)}});
  }
  return {{"id", e.id}, {"cells", std::move(cells)}};
}

Json landblock_json(const Landblock& lb) {
  Json terrain = Json::array();
  // Terrain and heights are pushed element by element as plain numbers.
  for (std::uint16_t t : lb.terrain) terrain.push_back(t);
  Json heights = Json::array();
  for (std::uint8_t h : lb.heights) heights.push_back(h);
  return {{"id", lb.id}, {"has_objects", lb.has_objects}, {"terrain", std::move(terrain)}, {"heights", std::move(heights)}};
}

Json palette_json(const Palette& p) { return {{"id", p.id}, {"colours", list(p.colours)}}; }

Json surface_texture_json(const SurfaceTexture& t) {
  return {{"id", t.id}, {"category", t.category}, {"texture_kind", t.texture_kind}, {"render_surfaces", list(t.render_surfaces)}};
}

// The pixels are summarised: a texture's bytes are for `zep cat` or `zep texture`.
Json render_surface_json(const RenderSurface& s) {
  const auto format_name = PixelFormat::name(s.pixel_format);
  return {{"id", s.id},
          {"category", s.category},
          {"width", s.width},
          {"height", s.height},
          {"pixel_format", s.pixel_format},
          {"pixel_format_name", format_name.empty() ? Json(nullptr) : Json(std::string(format_name))},
          {"data", {{"length", s.data.size()}, {"sha256", sha256_hex(s.data)}}},
          {"default_palette", optional_id(s.default_palette)}};
}

// Which keys appear depends on has_texture: texture_id and palette_id, or colour, never both.
Json surface_json(const Surface& s) {
  Json out = {{"type_flags", s.type_flags}};
  if (s.has_texture()) {
    out["texture_id"] = s.texture_id;
    out["palette_id"] = s.palette_id;
  } else {
    out["colour"] = s.colour;
  }
  out["translucency"] = num(s.translucency);
  out["luminosity"] = num(s.luminosity);
  out["diffuse"] = num(s.diffuse);
  return out;
}

// QM_TRY hands back the reader's error unchanged; on success the JSON travels with r.position(),
// the count of payload bytes the record consumed.
template <class Record, class Read, class ToJson>
RecordResult<RecordJson> parse(std::span<const std::uint8_t> payload, Read read, ToJson to) {
  ByteReader r(payload);
  Record record;
  QM_TRY(record, read(r));
  return RecordJson{to(record), r.position()};
}

}  // namespace

// An out-of-range enum value returns an empty name.
std::string_view record_kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::GfxObj: return "GfxObj";
    case RecordKind::SetupModel: return "SetupModel";
    case RecordKind::EnvCell: return "EnvCell";
    case RecordKind::Environment: return "Environment";
    case RecordKind::Landblock: return "Landblock";
    case RecordKind::Palette: return "Palette";
    case RecordKind::SurfaceTexture: return "SurfaceTexture";
    case RecordKind::RenderSurface: return "RenderSurface";
    case RecordKind::Surface: return "Surface";
  }
  return "";
}

// Only the nine file types with a parser map to a kind; every other type gives nullopt.
std::optional<RecordKind> record_kind(std::uint32_t file_type) {
  switch (file_type) {
    case DatFileType::GfxObj: return RecordKind::GfxObj;
    case DatFileType::SetupModel: return RecordKind::SetupModel;
    case DatFileType::EnvCell: return RecordKind::EnvCell;
    case DatFileType::Environment: return RecordKind::Environment;
    case DatFileType::Landblock: return RecordKind::Landblock;
    case DatFileType::Palette: return RecordKind::Palette;
    case DatFileType::SurfaceTexture: return RecordKind::SurfaceTexture;
    case DatFileType::RenderSurface: return RecordKind::RenderSurface;
    case DatFileType::Surface: return RecordKind::Surface;
    default: return std::nullopt;
  }
}

// Landblock is read with read rather than unpack; each other kind uses its type's unpack.
RecordResult<RecordJson> record_json(RecordKind kind, std::span<const std::uint8_t> payload) {
  switch (kind) {
    case RecordKind::GfxObj: return parse<GfxObj>(payload, GfxObj::unpack, gfx_obj_json);
    case RecordKind::SetupModel: return parse<SetupModel>(payload, SetupModel::unpack, setup_json);
    case RecordKind::EnvCell: return parse<EnvCell>(payload, EnvCell::unpack, env_cell_json);
    case RecordKind::Landblock: return parse<Landblock>(payload, Landblock::read, landblock_json);
    case RecordKind::Environment: return parse<Environment>(payload, Environment::unpack, environment_json);
    case RecordKind::Palette: return parse<Palette>(payload, Palette::unpack, palette_json);
    case RecordKind::SurfaceTexture: return parse<SurfaceTexture>(payload, SurfaceTexture::unpack, surface_texture_json);
    case RecordKind::RenderSurface: return parse<RenderSurface>(payload, RenderSurface::unpack, render_surface_json);
    case RecordKind::Surface: return parse<Surface>(payload, Surface::unpack, surface_json);
  }
  // Reached only for a value outside the enum, since every listed kind returns inside the switch.
  return std::unexpected(RecordError::custom("show cannot decode this kind of record", 0));
}

}  // namespace qm::zep
