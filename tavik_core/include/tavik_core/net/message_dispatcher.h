#pragma once
// A table from message type id to the type's record and a handler that takes the leading
// arguments and the decoded message.
#include <typlex/struct_type_info.h>
#include <typlex/type_id.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

namespace tavik::net {

// Compact JSON of the records sorted by full name, hashed: a change to any name, field, type,
// item, size or offset of the registered messages, or of what they reach, changes the version.
uint64_t CalcProtocolVersionHash(const Typlex::TypeInfo* const* types, size_t count);

template <typename... Args>
class MessageDispatcher {
public:
    struct MessageInfo {
        const Typlex::StructTypeInfo* typeInfo = nullptr;
        std::function<void(Args..., void*)> handler;
    };

    MessageDispatcher() { _table.max_load_factor(1.0f); }

    // Stores T's record and `handler` (called as handler(args..., std::move(message))) under
    // T's id, replacing the entry there.
    template <typename T, typename F>
    void Register(F&& handler) {
        MessageInfo& info = _table[T::GetTypeInfo()->typeId];
        info.typeInfo = static_cast<const Typlex::StructTypeInfo*>(T::GetTypeInfo());
        info.handler = [fn = std::forward<F>(handler)](Args... args, void* message) mutable {
            fn(args..., std::move(*static_cast<T*>(message)));
        };
    }
    // Gives T an entry without touching a handler it has.
    template <typename T>
    void Ensure() {
        _table[T::GetTypeInfo()->typeId].typeInfo = static_cast<const Typlex::StructTypeInfo*>(T::GetTypeInfo());
    }

    const MessageInfo* Find(Typlex::TypeId id) const {
        const auto found = _table.find(id);
        return found == _table.end() ? nullptr : &found->second;
    }

    uint64_t CalcProtocolVersionHash() const {
        std::vector<const Typlex::TypeInfo*> types;
        types.reserve(_table.size());
        for (const auto& [id, info] : _table) types.push_back(info.typeInfo);
        return net::CalcProtocolVersionHash(types.data(), types.size());
    }

private:
    std::unordered_map<Typlex::TypeId, MessageInfo> _table;
};

}  // namespace tavik::net
