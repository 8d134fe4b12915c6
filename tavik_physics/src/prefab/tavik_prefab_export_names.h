#pragma once
// The names a scene export gives its actors: unique across the export, an articulated actor and
// its links moving together to the next free numbered name.
#include <tavik/handle.h>

#include "prefab/tavik_prefab_export.h"

#include <string>
#include <unordered_set>

namespace tavik {

class Actor;

namespace prefab::detail {

struct ExportNaming {
    std::unordered_set<uint64_t> excluded;  // actor handle values
    std::unordered_set<std::string> usedNames;
};

// Not converted by a scene export: excluded, or a link or soft part of an excluded actor.
bool IsExcludedFromExport(const Actor& actor, const ExportNaming& naming);
// Gives a visited top-level actor of an exported kind its name (and its links theirs) in
// `context.exportActorNames`; other actors get none.
void AssignExportName(const Actor& actor, ExportNaming& naming, ExportContext& context);

}  // namespace prefab::detail

}  // namespace tavik
