/*
 * Copies each field's facts into an entry, then derives from the finished entries the list of
 * those with earlier names and the hash slots, both holding entry indices.
 */
#include <typlex/attribute.h>

#include "json_field_table.h"

namespace Typlex::detail {

JsonFieldTable::JsonFieldTable(const StructTypeInfo& info) {
    _entries.reserve(info.fields.size());
    for (const FieldTypeInfo* field : info.fields)
        _entries.push_back({field, field->name, FindAttributeOf<Attribute_PreviouslyKnownAs>(field->attributes),
                            !field->HasAttribute(Attribute_DoNotSerialize::GetTypeId())});
    for (uint32_t i = 0; i < _entries.size(); ++i)
        if (_entries[i].previous) _withEarlierNames.push_back(i);
    // Five entries get 16 slots; the free half ends every probe at kEmpty.
    size_t numSlots = 2;
    while (numSlots < 2 * _entries.size()) numSlots *= 2;
    _slots.assign(numSlots, kEmpty);
    _mask = numSlots - 1;
    for (uint32_t i = 0; i < _entries.size(); ++i) {
        size_t slot = Hash(_entries[i].name) & _mask;
        while (_slots[slot] != kEmpty) slot = (slot + 1) & _mask;
        _slots[slot] = i;
    }
}

}  // namespace Typlex::detail
