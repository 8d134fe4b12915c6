#pragma once
// Surface-mesh importers: Wavefront OBJ, STL (binary and ASCII), PLY and OFF, each from a file
// path or from bytes in memory. On success the target is reset and holds only a triangle mesh
// (3 nodes per element, coordinates narrowed to float). Each does nothing when `error` already
// holds a message, and reports every bad input as an error: no exception leaves an importer, and
// no count read from the data reserves more than the data can hold. Every importer changes the
// target only on success.
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/geometry/model_data.h>

#include <string_view>

namespace tavik::model {

// OBJ through our own reader (obj_reader.h), polygons cut by ear clipping, positions only; no
// material file is read. Shapes merge into one mesh and vertices are not welded. The target
// changes only on success.
void LoadObjFromFile(ModelData& target, std::string_view path, Error& error);
void LoadObjFromBytes(ModelData& target, Span<const char> bytes, Error& error);

// Binary STL when the length is 84 + 50 x (the count at byte 80), ASCII "solid" text otherwise;
// equal vertices are welded and triangles that collapse are dropped.
void LoadStlFromFile(ModelData& target, std::string_view path, Error& error);
void LoadStlFromBytes(ModelData& target, Span<const char> bytes, Error& error);

// ASCII or binary PLY of element "vertex" (x, y, z) and "face" (index lists, fanned into
// triangles); equal vertices are welded and triangles that collapse are dropped.
void LoadPlyFromFile(ModelData& target, std::string_view path, Error& error);
void LoadPlyFromBytes(ModelData& target, Span<const char> bytes, Error& error);

// Plain OFF, keyword optional, "#" comment lines skipped; faces fanned into triangles.
void LoadOffFromFile(ModelData& target, std::string_view path, Error& error);
void LoadOffFromBytes(ModelData& target, Span<const char> bytes, Error& error);

}  // namespace tavik::model
