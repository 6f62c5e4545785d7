// A table from short texts to values for the per-row lookups of a scan, and the fast hash
// of a short text it uses.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvel {

// A fast hash of a short text (codes, dates, keys of a few fields).
inline std::uint64_t textHash(std::string_view s)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// A table from short texts to values for the per-row lookups of a scan: open addressing
// over slots of eight bytes, the keys in one arena and the values beside them, so that
// the table stays small enough for the processor's caches and neither filling nor
// probing allocates per entry.
template <class V>
class TextTable {
public:
    TextTable() : slots_(64), offsets_{0} { }

    V* find(std::string_view key) { return const_cast<V*>(std::as_const(*this).find(key)); }
    const V* find(std::string_view key) const
    {
        const std::uint64_t hash = textHash(key);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Slot& slot = slots_[i];
            if (slot.entry == 0)
                return nullptr;
            if (slot.tag == tag && keyOf(slot.entry - 1) == key)
                return &values_[slot.entry - 1];
        }
    }

    // The value of key, added as `value` when missing; true when added.
    std::pair<V*, bool> insert(std::string_view key, V value)
    {
        if ((values_.size() + 1) * 2 > slots_.size())
            grow();
        const std::uint64_t hash = textHash(key);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t i = hash & mask();
        for (; slots_[i].entry != 0; i = (i + 1) & mask())
            if (slots_[i].tag == tag && keyOf(slots_[i].entry - 1) == key)
                return {&values_[slots_[i].entry - 1], false};
        arena_.append(key);
        offsets_.push_back(static_cast<std::uint32_t>(arena_.size()));
        values_.push_back(std::move(value));
        slots_[i] = {tag, static_cast<std::uint32_t>(values_.size())};
        return {&values_.back(), true};
    }

    std::size_t size() const { return values_.size(); }

    // fn(key, value) for every entry, in the order they were added.
    template <class Fn>
    void forEach(Fn fn) const
    {
        for (std::size_t e = 0; e < values_.size(); ++e)
            fn(keyOf(static_cast<std::uint32_t>(e)), values_[e]);
    }

private:
    struct Slot {
        std::uint32_t tag = 0;   // the high half of the key's hash
        std::uint32_t entry = 0; // 1 + the entry's index; 0 when free
    };

    std::size_t mask() const { return slots_.size() - 1; }
    std::string_view keyOf(std::uint32_t e) const
    {
        return {arena_.data() + offsets_[e], static_cast<std::size_t>(offsets_[e + 1] - offsets_[e])};
    }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.entry == 0)
                continue;
            std::size_t i = textHash(keyOf(slot.entry - 1)) & mask();
            while (slots_[i].entry != 0)
                i = (i + 1) & mask();
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> offsets_; // key e is arena_[offsets_[e], offsets_[e + 1])
    std::string arena_;
    std::vector<V> values_;
};

// A table from short codes to indexes for the per-row lookup of a drug: a key of up to 16
// bytes lies in its slot, so that a lookup reads one slot; longer keys go to a TextTable.
class CodeIndex {
public:
    CodeIndex() : slots_(64) { }

    const std::uint32_t* find(std::string_view key) const
    {
        if (key.size() > kInline)
            return longKeys_.find(key);
        for (std::size_t i = textHash(key) & mask();; i = (i + 1) & mask()) {
            const Slot& slot = slots_[i];
            if (slot.length == kFree)
                return nullptr;
            if (slot.length == key.size() && std::memcmp(slot.key, key.data(), key.size()) == 0)
                return &slot.value;
        }
    }

    // The index of key, added as the next index when missing; true when added.
    std::pair<std::uint32_t, bool> insert(std::string_view key)
    {
        const auto next = static_cast<std::uint32_t>(size());
        if (key.size() > kInline) {
            auto [value, added] = longKeys_.insert(key, next);
            return {*value, added};
        }
        if (const std::uint32_t* found = find(key))
            return {*found, false};
        if ((inline_ + 1) * 2 > slots_.size())
            grow();
        place(key, next);
        ++inline_;
        return {next, true};
    }

    std::size_t size() const { return inline_ + longKeys_.size(); }

private:
    static constexpr std::size_t kInline = 16;
    static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        char key[kInline];
        std::uint32_t length = kFree;
        std::uint32_t value = 0;
    };

    std::size_t mask() const { return slots_.size() - 1; }
    void place(std::string_view key, std::uint32_t value)
    {
        std::size_t i = textHash(key) & mask();
        while (slots_[i].length != kFree)
            i = (i + 1) & mask();
        std::memcpy(slots_[i].key, key.data(), key.size());
        slots_[i].length = static_cast<std::uint32_t>(key.size());
        slots_[i].value = value;
    }
    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.length != kFree)
                place({slot.key, slot.length}, slot.value);
    }

    std::vector<Slot> slots_;
    std::size_t inline_ = 0;
    TextTable<std::uint32_t> longKeys_;
};

} // namespace qorvel
