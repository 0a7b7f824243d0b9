// The table through which the launcher lists and edits mods, and the plain records it fills. Text
// members are NUL-terminated UTF-8 cut byte-wise to their capacity minus one. The layout is shared
// with the launcher's side, so every offset is fixed below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Embedded by value eight times in both the package and the feature record, 8 * 320 = 2560 bytes
// each. Changing a capacity here therefore moves every member behind author_links in both of them.
typedef struct RecompLauncherCModAuthorLink {
    // At most 63 bytes of text plus the NUL. The cut ignores character boundaries, so a three-byte
    // UTF-8 character starting at byte 62 keeps only its first byte, and readers must tolerate
    // such a broken tail.
    char name[64];
    char url[256];
} RecompLauncherCModAuthorLink;

// One package as package_get fills it. Flags are int32_t instead of bool, so each has the same
// four-byte size in C and C++. With no 64-bit member the record aligns to 4, which is why its size
// of 3892 need not be a multiple of 8.
typedef struct RecompLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    RecompLauncherCModAuthorLink author_links[8];
    // Tells how many entries of author_links are filled. The array has room for eight, so a count
    // above 8 must never be stored here.
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    int32_t has_enabled_feature;
    int32_t option_count;
    int32_t removable;
    int32_t reserved;
} RecompLauncherCModPackage;

// One version of a package, read by package id and index. Its text has the same 32-byte capacity
// as the version in the package record, and is what select and remove take to name one version
// among several.
typedef struct RecompLauncherCModVersion {
    char version[32];
    int32_t selected;
    int32_t removable;
} RecompLauncherCModVersion;

// Shared by option_get and feature_option_get, so a layout change affects package options and
// feature options alike.
typedef struct RecompLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    // Text for every option type, just as set_option and feature_set_option take it; an integer
    // option also travels as a string. The capacity equals that of a choice's value, so a choice
    // that fits there fits here uncut.
    char value[128];
    char default_value[128];
    int32_t type;  // 0 boolean, 1 choice, 2 integer
    // Needs 8-byte alignment: type ends at 1092, so four padding bytes follow it and min starts at
    // 1096. An ABI that aligns int64_t to 4 inside structs would fail the offset check.
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    int32_t disabled;
} RecompLauncherCModOption;

typedef struct RecompLauncherCModChoice {
    char value[128];
    char label[128];
} RecompLauncherCModChoice;

// Carries its package's id, version and name along with its own, since the feature calls take the
// package id and the feature id together. Many members match the package record, but the order and
// offsets differ, so the two cannot be copied over one another as a block.
typedef struct RecompLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    RecompLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256];
    int32_t enabled;
    int32_t option_count;
    int32_t has_diagnostic;
    // Holds four bytes in the middle of the record; dropping it would move hidden and channel down
    // by four.
    int32_t reserved;
    // Works together with conceal_hidden_features in the provider: when that is 0, a feature with
    // hidden 1 and enabled 0 is left out of the list and shows up once it is enabled.
    int32_t hidden;
    int32_t channel;  // 0 stable, 1 experimental, 2 developer
} RecompLauncherCModFeature;

typedef struct RecompLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    // Holds at most 1023 bytes, while feature_resource_set_path takes a string of any length, so a
    // longer path reads back cut.
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    int32_t required;
    int32_t valid;
    char format[64];
} RecompLauncherCModResource;

typedef struct RecompLauncherCModDiagnostic {
    int32_t severity;
    char subject[192];
    char message[512];
    char related_package[96];
    char related_feature[96];
} RecompLauncherCModDiagnostic;

// Every function gets the context slot back as its first argument. Readers and editors answer 1 or 0;
// on 0 the text of `error` says why (readers leave it alone).
typedef struct RecompLauncherCModProvider {
    // Opaque to the caller, who must pass this very value as the first argument of every call
    // below.
    void* context;
    // The count functions return a number, so a 0 from them means an empty list and does not
    // follow the 1 or 0 answer of the readers.
    int (*package_count)(void* context);
    int (*package_get)(void* context, int index, RecompLauncherCModPackage* out);
    int (*option_get)(void* context, const char* package_id, int index, RecompLauncherCModOption* out);
    int (*choice_get)(void* context, const char* package_id, const char* option_id, int index,
                      RecompLauncherCModChoice* out);
    int (*version_count)(void* context, const char* package_id);
    int (*version_get)(void* context, const char* package_id, int index, RecompLauncherCModVersion* out);
    int (*install)(void* context, const char* archive_path);
    // Has the same signature as select, so the compiler cannot tell the two apart when a table is
    // filled in the wrong order.
    int (*remove)(void* context, const char* package_id, const char* version);
    int (*enable)(void* context, const char* package_id, int enabled);
    int (*select)(void* context, const char* package_id, const char* version);
    int (*set_option)(void* context, const char* package_id, const char* option_id, const char* value);
    int (*commit)(void* context, const char* disc_path);
    const char* (*error)(void* context);
    int (*feature_count)(void* context);
    int (*feature_get)(void* context, int index, RecompLauncherCModFeature* out);
    // Options of a feature need both ids, whereas option_get looks them up by package id alone;
    // the record filled is the same.
    int (*feature_option_get)(void* context, const char* package_id, const char* feature_id, int index,
                              RecompLauncherCModOption* out);
    int (*feature_choice_get)(void* context, const char* package_id, const char* feature_id, const char* option_id,
                              int index, RecompLauncherCModChoice* out);
    int (*feature_enable)(void* context, const char* package_id, const char* feature_id, int enabled);
    int (*feature_set_option)(void* context, const char* package_id, const char* feature_id, const char* option_id,
                              const char* value);
    int (*diagnostic_count)(void* context, const char* package_id, const char* feature_id);
    int (*diagnostic_get)(void* context, const char* package_id, const char* feature_id, int index,
                          RecompLauncherCModDiagnostic* out);
    // Null: the launcher's own archive extension and label.
    const char* archive_extension;
    const char* archive_label;
    int (*commit_netplay)(void* context, const char* disc_path);
    int (*feature_resource_count)(void* context, const char* package_id, const char* feature_id);
    int (*feature_resource_get)(void* context, const char* package_id, const char* feature_id, int index,
                                RecompLauncherCModResource* out);
    int (*feature_resource_set_path)(void* context, const char* package_id, const char* feature_id,
                                     const char* resource_id, const char* path);
    void* reserved_a;
    void* reserved_b;
    // 0: a hidden feature is listed only while enabled.
    int32_t conceal_hidden_features;
    // Background preparation (this host offers none: 0 and null). Without it the launcher's Play
    // commits directly on its own thread. The status answers 0 (needs preparing), 1 (ready) or
    // anything else (failed, reason in `error`); the revision changes whenever the selection does.
    int32_t supports_preparation;
    // Here 0 is not a failure: it means preparation is still needed, and error has a reason only
    // for values other than 0 and 1. Check the pointer or supports_preparation before calling, as
    // the slot may be null.
    int (*preparation_status)(void* context, const char* disc_path);
    // Compare for inequality with a value kept earlier; nothing here promises that it grows or in
    // what steps.
    uint64_t (*selection_revision)(void* context);
} RecompLauncherCModProvider;

#ifdef __cplusplus
}

// Turns a moved member into a build error whose message names it, such as
// "RecompLauncherCModPackage.version". The checks sit in the C++ branch, so a C compiler including
// the header does not run them. First members go unchecked because a struct starts with its first
// member at offset 0.
#define PSX_MOD_RECORD_AT(type, member, offset) static_assert(offsetof(type, member) == (offset), #type "." #member)
PSX_MOD_RECORD_AT(RecompLauncherCModAuthorLink, url, 64);
static_assert(sizeof(RecompLauncherCModAuthorLink) == 320);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, version, 96);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, name, 128);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, author, 256);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, author_links, 352);
// 352 + 8 * 320 = 2912, the end of the eight links.
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, author_link_count, 2912);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, description, 2916);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, license, 3428);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, source_name, 3492);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, source_url, 3620);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, has_enabled_feature, 3876);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, option_count, 3880);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, removable, 3884);
PSX_MOD_RECORD_AT(RecompLauncherCModPackage, reserved, 3888);
// Size checks catch what offset checks cannot: a member appended at the end, or the last one
// growing. Both would change the stride of an array of records.
static_assert(sizeof(RecompLauncherCModPackage) == 3892);
PSX_MOD_RECORD_AT(RecompLauncherCModVersion, selected, 32);
PSX_MOD_RECORD_AT(RecompLauncherCModVersion, removable, 36);
static_assert(sizeof(RecompLauncherCModVersion) == 40);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, label, 96);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, description, 224);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, group, 736);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, value, 832);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, default_value, 960);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, type, 1088);
// 1096 and not 1092, because of the padding after type.
PSX_MOD_RECORD_AT(RecompLauncherCModOption, min, 1096);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, max, 1104);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, step, 1112);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, choice_count, 1120);
PSX_MOD_RECORD_AT(RecompLauncherCModOption, disabled, 1124);
// 1124 + 4 = 1128, a multiple of 8, so no tail padding is added.
static_assert(sizeof(RecompLauncherCModOption) == 1128);
PSX_MOD_RECORD_AT(RecompLauncherCModChoice, label, 128);
static_assert(sizeof(RecompLauncherCModChoice) == 256);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, package_id, 96);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, package_version, 192);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, package_name, 224);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, name, 352);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, author, 480);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, author_links, 576);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, author_link_count, 3136);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, description, 3140);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, source_name, 3652);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, source_url, 3780);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, group, 4036);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, diagnostic, 4132);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, enabled, 4388);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, option_count, 4392);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, has_diagnostic, 4396);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, reserved, 4400);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, hidden, 4404);
PSX_MOD_RECORD_AT(RecompLauncherCModFeature, channel, 4408);
static_assert(sizeof(RecompLauncherCModFeature) == 4412);
PSX_MOD_RECORD_AT(RecompLauncherCModResource, label, 96);
PSX_MOD_RECORD_AT(RecompLauncherCModResource, description, 224);
PSX_MOD_RECORD_AT(RecompLauncherCModResource, path, 736);
PSX_MOD_RECORD_AT(RecompLauncherCModResource, status, 1760);
PSX_MOD_RECORD_AT(RecompLauncherCModResource, file_patterns, 2016);
PSX_MOD_RECORD_AT(RecompLauncherCModResource, file_description, 2144);
PSX_MOD_RECORD_AT(RecompLauncherCModResource, required, 2272);
PSX_MOD_RECORD_AT(RecompLauncherCModResource, valid, 2276);
PSX_MOD_RECORD_AT(RecompLauncherCModResource, format, 2280);
static_assert(sizeof(RecompLauncherCModResource) == 2344);
PSX_MOD_RECORD_AT(RecompLauncherCModDiagnostic, subject, 4);
PSX_MOD_RECORD_AT(RecompLauncherCModDiagnostic, message, 196);
PSX_MOD_RECORD_AT(RecompLauncherCModDiagnostic, related_package, 708);
PSX_MOD_RECORD_AT(RecompLauncherCModDiagnostic, related_feature, 804);
static_assert(sizeof(RecompLauncherCModDiagnostic) == 900);
// 33 pointer-sized slots; slot 30 holds two 32-bit words.
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, error, 13 * sizeof(void*));
// Only some slots are checked. Two unchecked neighbours that trade places leave every checked
// offset intact, so the declaration order has to be kept by hand.
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, diagnostic_get, 21 * sizeof(void*));
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, archive_extension, 22 * sizeof(void*));
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, commit_netplay, 24 * sizeof(void*));
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, feature_resource_set_path, 27 * sizeof(void*));
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, reserved_b, 29 * sizeof(void*));
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, conceal_hidden_features, 30 * sizeof(void*));
// The two 32-bit words fill one slot only where pointers are 8 bytes: 240 and 244, with the next
// slot at 248. With 4-byte pointers they would take two slots and the check on preparation_status
// would fail.
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, supports_preparation, 30 * sizeof(void*) + 4);
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, preparation_status, 31 * sizeof(void*));
PSX_MOD_RECORD_AT(RecompLauncherCModProvider, selection_revision, 32 * sizeof(void*));
// Appending a slot changes this size, so both sides of the table must be built from the same
// layout.
static_assert(sizeof(RecompLauncherCModProvider) == 33 * sizeof(void*));
#undef PSX_MOD_RECORD_AT
#endif
