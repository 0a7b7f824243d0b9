// Signalling messages held per peer until the agent they are meant for exists.
#include "psx/rnet_ice.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kKeyChars = sizeof(RNetSigHoldEntry::key) - 1;

bool key_matches(const RNetSigHoldEntry& e, const char* key)
{
    return e.items && std::strncmp(e.key, key, kKeyChars) == 0;
}

RNetSigHoldEntry* find(const RNetSigHold* store, const char* key)
{
    if (!store || !key || !*key)
        return nullptr;
    for (const RNetSigHoldEntry& e : store->entries)
        if (key_matches(e, key))
            return const_cast<RNetSigHoldEntry*>(&e);
    return nullptr;
}

void free_entry(RNetSigHoldEntry& e)
{
    std::free(e.items);
    std::memset(&e, 0, sizeof e);
}

}  // namespace

extern "C" {

int rnet_sig_hold_push(RNetSigHold* store, const char* key, int32_t value, const RNetIceSignal* signal,
                       uint64_t now_ms)
{
    if (!store || !key || !*key || !signal)
        return -1;
    RNetSigHoldEntry* e = find(store, key);
    if (!e) {
        for (RNetSigHoldEntry& free_one : store->entries) {
            if (!free_one.items) {
                e = &free_one;
                break;
            }
        }
        if (!e) {
            ++store->refused;
            return -1;
        }
        e->items = static_cast<RNetSigHoldItem*>(std::calloc(RNET_SIG_HOLD_ITEMS, sizeof(RNetSigHoldItem)));
        if (!e->items) {
            ++store->refused;
            return -1;
        }
        std::strncpy(e->key, key, kKeyChars);
        e->key[kKeyChars] = '\0';
        e->count = 0;
        e->created_ms = now_ms;
    }
    if (e->count >= RNET_SIG_HOLD_ITEMS) {
        ++store->refused;
        return -1;
    }
    RNetSigHoldItem& item = e->items[e->count++];
    item.signal = *signal;
    item.signal.text[RNET_ICE_SIGNAL_TEXT - 1] = '\0';
    item.value = value;
    return 0;
}

int rnet_sig_hold_count(const RNetSigHold* store, const char* key)
{
    const RNetSigHoldEntry* e = find(store, key);
    return e ? e->count : 0;
}

const RNetSigHoldItem* rnet_sig_hold_get(const RNetSigHold* store, const char* key, int index)
{
    const RNetSigHoldEntry* e = find(store, key);
    if (!e || index < 0 || index >= e->count)
        return nullptr;
    return &e->items[index];
}

void rnet_sig_hold_drop(RNetSigHold* store, const char* key)
{
    if (RNetSigHoldEntry* e = find(store, key))
        free_entry(*e);
}

void rnet_sig_hold_clear(RNetSigHold* store)
{
    if (!store)
        return;
    for (RNetSigHoldEntry& e : store->entries)
        if (e.items)
            free_entry(e);
}

void rnet_sig_hold_expire(RNetSigHold* store, uint64_t now_ms, uint64_t max_age_ms)
{
    if (!store)
        return;
    for (RNetSigHoldEntry& e : store->entries)
        if (e.items && now_ms >= e.created_ms && now_ms - e.created_ms > max_age_ms)
            free_entry(e);
}

}  // extern "C"
