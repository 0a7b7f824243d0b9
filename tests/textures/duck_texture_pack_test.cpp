// Creation of the content-hashed pack over generated folders: scan, indexes, notes and config.yaml.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duck_texture_pack_internal.h"
#include "psx/duck_texture_pack.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The pack comes from a C-style create function, so its destroy function has to release it; a
// plain delete would bypass that. unique_ptr does not call the deleter for a null pointer, so an
// empty DuckPtr is harmless.
struct DuckDeleter {
    void operator()(DuckTexturePack* p) const { duck_texture_pack_destroy(p); }
};
using DuckPtr = std::unique_ptr<DuckTexturePack, DuckDeleter>;

// These names double as lookup keys. The first 16-digit number is the hash under which
// upload_index or a page group lists the entry, and the first field after the prefix picks the
// format. In kPage, the pair 256x256 supplies the group width, not the 128 before it.
const char* const kC16 = "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16";
const char* const kP4 = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15";
const char* const kPage = "texpage-P8-00000000000000AA-0000000000000001-128x256-0-0-256x256-P0-255";

// Creates the missing parent folders first, since ofstream does not. The default content is one
// byte, not an image, so tests that get entries from such files show that the scan goes by name
// and extension and does not decode.
void touch(const fs::path& p, const std::string& content = "x")
{
    fs::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a pack is created over it. Binary mode and the string's own length keep CRLF
    // and NUL bytes as given.
    std::ofstream(p, std::ios::binary) << content;
}

// Creates a pack and checks the contract of both outcomes on the way: success returns 1 and an
// empty error text, anything else must leave a null pack. The result is an empty pointer on
// failure, so callers test it directly.
DuckPtr create(const fs::path& folder, std::string* error = nullptr)
{
    // A non-null start value that is never dereferenced. It makes the null check after a failure
    // meaningful, because the create function must have written the null itself.
    DuckTexturePack* pack = reinterpret_cast<DuckTexturePack*>(1);
    // Prefilled so that the empty text expected on success proves the buffer was cleared.
    char text[256] = "junk";
    int r = duck_texture_pack_create(folder.c_str(), &pack, text, sizeof text);
    if (error) *error = text;
    if (r != 1) {
        EXPECT_EQ(pack, nullptr);
        return nullptr;
    }
    EXPECT_STREQ(text, "");
    return DuckPtr(pack);
}

// Four of these files have acceptable names and formats, but two share one canonical name, so
// three entries remain. The checks then follow each entry from the sorted list into the name map,
// the per-format indexes and the notes.
TEST(DuckTexturePack, ScanSortsParsesAndIndexes)
{
    TempDir dir;
    fs::path rep = dir.path / "replacements";
    // Sorts after the b folder, so this file loses to the lower-case duplicate there, although it
    // was created first.
    touch(rep / "z" / (std::string(kC16) + ".png"));
    // The upper-case extension must be accepted as well.
    touch(rep / (std::string(kP4) + ".PNG"));
    touch(rep / "a" / (std::string(kPage) + ".webp"));
    // Same canonical name as kC16 in lower case, sorted before it: the first one stays in use.
    touch(rep / "b" / "texupload-C16-0123456789abcdef-16x16-0-0-16x16.jpg");
    touch(rep / (std::string(kC16) + ".bmp"));                        // unsupported format
    touch(rep / "TexUpload-C16-0123456789ABCDEF-16x16-0-0-16x16.png");  // ignored silently
    touch(rep / "vram-write-0123456789ABCDEF-16x16.png");               // not accepted
    touch(rep / "notes.txt");
    // The offset is a run of 149 zeros, worth zero as a number, yet the name is refused and noted.
    // With its extension it has 198 bytes, which still fits the usual 255-byte limit for a file
    // name.
    touch(rep / ("texupload-C16-0123456789ABCDEF-16x16-0" + std::string(147, '0') + "0-0-16x16.png"));
    fs::create_directories(rep / "texupload-dir.png");  // a folder is not a file

    DuckPtr pack = create(dir.path);
    ASSERT_TRUE(pack);
    // An ASSERT, because the indexing below would read past the end of a shorter list.
    ASSERT_EQ(pack->entries.size(), 3u);
    // Path order: "<rep>/a/...", "<rep>/b/...", "<rep>/texupload-P4..."
    EXPECT_EQ(pack->entries[0].path, (rep / "a" / (std::string(kPage) + ".webp")).string());
    EXPECT_EQ(pack->entries[1].key.format, DUCK_TEXTURE_C16);
    // The flag sits on the entry that stays in use; the losing file in z gets no entry of its own.
    EXPECT_TRUE(pack->entries[1].ambiguous);
    EXPECT_EQ(pack->entries[1].path, (rep / "b" / "texupload-C16-0123456789abcdef-16x16-0-0-16x16.jpg").string());
    EXPECT_EQ(pack->entries[2].key.format, DUCK_TEXTURE_P4);
    EXPECT_EQ(pack->ambiguous_count, 1u);
    // The map holds canonical names, so the upper-case spelling finds the entry whose file is in
    // lower case. The value is an index into entries, which makes it depend on the path order
    // above.
    EXPECT_EQ(pack->names.at(kC16), 1u);
    EXPECT_EQ(pack->names.at(kP4), 2u);
    EXPECT_EQ(pack->upload_index[DUCK_TEXTURE_C16].at(0x0123456789ABCDEFull), std::vector<uint32_t>{1});
    EXPECT_EQ(pack->upload_index[DUCK_TEXTURE_P4].at(0x0123456789ABCDEFull), std::vector<uint32_t>{2});
    // Groups are keyed by two sizes packed into one number: 256 shifted left by 16, plus 256, is
    // 16777472. Within the group, the first hash of the name leads to entry 0.
    const duck::PageGroup& group = pack->page_index[DUCK_TEXTURE_P8].at((uint64_t(256) << 16) | 256);
    EXPECT_EQ(group.width, 256u);
    EXPECT_EQ(group.by_hash.at(0xAA), std::vector<uint32_t>{0});
    // The .bmp file, the overlong name and the vram-write name give one note each. The TexUpload
    // file, notes.txt and the folder with an image name give none. The text lists the notes in
    // path order.
    EXPECT_EQ(pack->note_count, 3u);
    EXPECT_EQ(pack->notes,
              "unsupported replacement image format; invalid or unsupported replacement filename; "
              "invalid or unsupported replacement filename");
    EXPECT_EQ(pack->root, dir.path.string());
    EXPECT_EQ(pack->replacements_dir, rep.string());
    EXPECT_EQ(pack->dumps_dir, (dir.path / "dumps").string());
    EXPECT_EQ(pack->revision, 1u);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), 1u);
}

// Covers how the given path becomes root, replacements_dir and dumps_dir, which defaults apply
// without a config.yaml, and which roots are refused.
TEST(DuckTexturePack, FoldersAndRootErrors)
{
    TempDir dir;
    // A folder named Replacements is the replacement folder itself.
    touch(dir.path / "pack" / "Replacements" / (std::string(kC16) + ".png"));
    // The empty last component adds a trailing slash. The folder name must still be recognised,
    // and the stored path must come out without the slash.
    DuckPtr pack = create(dir.path / "pack" / "Replacements" / "");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->entries.size(), 1u);
    EXPECT_EQ(pack->replacements_dir, (dir.path / "pack" / "Replacements").string());
    EXPECT_EQ(pack->dumps_dir, (dir.path / "pack" / "dumps").string());

    // A folder that does not exist: no entries, default settings, nothing created.
    pack = create(dir.path / "missing" / ".." / "absent");
    ASSERT_TRUE(pack);
    // The path was missing/../absent. It is reduced as text, because a lookup on disk would fail
    // at the folder that does not exist.
    EXPECT_EQ(pack->root, (dir.path / "absent").string());
    EXPECT_TRUE(pack->entries.empty());
    DuckTextureConfig c{};
    duck_texture_pack_get_config(pack.get(), &c);
    EXPECT_EQ(c.dump_texture_width_threshold, 16);
    EXPECT_EQ(c.dump_vram_write_height_threshold, 128);
    EXPECT_EQ(c.dump_vram_write_force_alpha_channel, 1);
    EXPECT_EQ(c.reduce_palette_range, 1);
    EXPECT_EQ(c.convert_copies_to_writes, 0);
    EXPECT_EQ(pack->max_hash_cache_entries, 256u);
    EXPECT_EQ(pack->max_replacement_cache_vram_usage, 64u << 20);
    EXPECT_FALSE(fs::exists(dir.path / "absent"));
    // A null pack clears the caller's struct: the switch that was 1 a moment ago now reads 0, so
    // stale settings cannot remain.
    duck_texture_pack_get_config(nullptr, &c);
    EXPECT_EQ(c.reduce_palette_range, 0);

    std::string error;
    touch(dir.path / "file");
    EXPECT_FALSE(create(dir.path / "file", &error));
    EXPECT_EQ(error, "texture pack root is not a directory");
    EXPECT_FALSE(create("", &error));
    EXPECT_EQ(error, "texture pack root is unset");
    // Room for the seven letters of "texture" and the terminator, which is less than any of the
    // messages needs.
    char text[8];
    EXPECT_EQ(duck_texture_pack_create(dir.path.c_str(), nullptr, text, sizeof text), 0);
    EXPECT_STREQ(text, "texture");  // truncated, terminated

    // A regular file where the replacement folder belongs holds no images.
    touch(dir.path / "blocked" / "replacements");
    pack = create(dir.path / "blocked");
    ASSERT_TRUE(pack);
    EXPECT_TRUE(pack->entries.empty());
}

// Checks that depth, link cycles and a flood of bad names neither hang the scan nor grow the notes
// without bound.
TEST(DuckTexturePack, HostileTreesStayBounded)
{
    TempDir dir;
    fs::path rep = dir.path / "replacements";
    fs::path deep = rep;
    // After step i the path has i + 1 levels, so i == 14 is 15 levels deep and the loop ends at
    // 20.
    for (int i = 0; i < 20; i++) {
        deep /= "d";
        if (i == 14) touch(deep / (std::string(kC16) + ".png"));  // 15 levels below: collected
    }
    touch(deep / (std::string(kP4) + ".png"));  // 20 levels below: never reached
    // The two links below point at folders that contain them. Following either would meet the 300
    // bad names again and push note_count above 301.
    fs::create_directories(rep / "loop");
    fs::create_directory_symlink(rep, rep / "loop" / "back");
    fs::create_directory_symlink(rep / "loop", rep / "loop" / "self");
    // The name starts like a replacement but the target is missing. It must add neither an entry
    // nor a note, or the exact counts below would change.
    fs::create_symlink(rep / "nowhere.png", rep / "texupload-dangling.png");
    // A file link is followed.
    touch(dir.path / "outside.png");
    fs::create_symlink(dir.path / "outside.png", rep / (std::string(kPage) + ".png"));
    for (int i = 0; i < 300; i++) touch(rep / "bad" / ("texupload-" + std::to_string(i) + ".png"));

    DuckPtr pack = create(dir.path);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->entries.size(), 2u);
    EXPECT_TRUE(pack->names.count(kC16));
    EXPECT_TRUE(pack->names.count(kPage));
    EXPECT_EQ(pack->note_count, 301u);  // the 16-level folder once, the 300 bad names
    // The 300 bad-name notes have 43 characters each and a two-character separator, about 13,500
    // in all if every one were kept. The text has to stop near kNotesLimit while note_count goes
    // on counting.
    EXPECT_LE(pack->notes.size(), duck::kNotesLimit + 64);
    EXPECT_GT(pack->notes.size(), duck::kNotesLimit - 64);
    EXPECT_NE(pack->notes.find("replacement nesting exceeds 16 levels"), std::string::npos);
}

// One config.yaml and what it must lead to. The texts are std::string because one case contains
// NUL bytes. check is a plain function pointer, so its lambdas cannot capture; null means that
// only the notes are compared.
struct ConfigCase {
    const char* name;
    std::string yaml;
    std::string notes;
    void (*check)(const DuckTexturePack&);
};

// The last literal is split because a hex escape takes every hex digit that follows, so the E of
// ELF would become part of it. The case using this array passes sizeof minus one, which keeps the
// inner NULs and drops the terminator.
constexpr char kBinaryYaml[] = "\0\x01\xff:\x80\n\0\0\0\n\x7f" "ELF";

TEST(DuckTexturePack, ConfigTable)
{
    const std::string c16 = kC16;
    const ConfigCase cases[] = {
        {"switch off", "ReducePaletteRange: No\n", "",
         [](const DuckTexturePack& p) { EXPECT_EQ(p.config.reduce_palette_range, 0); }},
        {"bad switch", "ReducePaletteRange: maybe\n", "invalid config.yaml boolean: ReducePaletteRange",
         [](const DuckTexturePack& p) { EXPECT_EQ(p.config.reduce_palette_range, 1); }},
        {"cache limits", "MaxReplacementCacheVRAMUsage: 100\nMaxHashCacheVRAMUsageMB: 8\nMaxHashCacheEntries: 99999\n",
         "",
         [](const DuckTexturePack& p) {
             // The value 100 ends at 64 << 20, the same as the default. The MB setting is scaled
             // to bytes, so 8 becomes 8388608, and 99999 entries are held to 4096. None of this
             // adds a note.
             EXPECT_EQ(p.max_replacement_cache_vram_usage, 64u << 20);
             EXPECT_EQ(p.max_hash_cache_vram_usage, 8u << 20);
             EXPECT_EQ(p.max_hash_cache_entries, 4096u);
         }},
        {"cache limit zero and junk", "MaxHashCacheVRAMUsageMB: 0\nMaxHashCacheEntries: -1\n",
         "invalid config.yaml cache limit: MaxHashCacheEntries",
         [](const DuckTexturePack& p) { EXPECT_EQ(p.max_hash_cache_vram_usage, 0u); }},
        {"quotes, comments, CRLF",
         "# comment\r\n\"MaxVRAMWriteSplits\": '7'\r\nMaxVRAMWriteCoalesceWidth: 12 # width\r\n"
         "DumpC16Textures: \"on\"\n\n   \nConvertCopiesToWrites: TRUE",
         "",
         [](const DuckTexturePack& p) {
             // Quotes around key or value are stripped, a carriage return before the newline is
             // dropped, a comment may follow a value, switches ignore case, and the last line
             // needs no newline.
             EXPECT_EQ(p.config.max_vram_write_splits, 7);
             EXPECT_EQ(p.config.max_vram_write_coalesce_width, 12);
             EXPECT_EQ(p.config.dump_c16_textures, 1);
             EXPECT_EQ(p.config.convert_copies_to_writes, 1);
         }},
        {"integer errors", "MaxVRAMWriteSplits: 65536\nDumpTextureWidthThreshold: 0x10\nmaxvramwritesplits: 1\n",
         "invalid config.yaml integer: MaxVRAMWriteSplits; invalid config.yaml integer: "
         "DumpTextureWidthThreshold; unsupported config.yaml option: maxvramwritesplits",
         [](const DuckTexturePack& p) { EXPECT_EQ(p.config.dump_texture_width_threshold, 16); }},
        {"syntax and nesting", "just words\n  Nested: 1\n" + std::string(4097, 'a') + ": 1\n",
         "unsupported config.yaml syntax; unsupported nested config.yaml option: Nested; oversized config.yaml line",
         nullptr},
        {"alias", "Aliases:\n  " + c16 + ": sub/a.png\n", "",
         [](const DuckTexturePack& p) {
             // sub/a.png has no pack name, so the scan alone yields nothing and this entry can
             // only come from the alias. It is indexed under the hash in the alias key.
             ASSERT_EQ(p.entries.size(), 1u);
             EXPECT_EQ(fs::path(p.entries[0].path).filename(), "a.png");
             EXPECT_EQ(p.upload_index[DUCK_TEXTURE_C16].at(0x0123456789ABCDEFull).size(), 1u);
         }},
        {"alias block kept open by comments and blanks; closed by a setting",
         "Aliases:\n# c\n\n  " + c16 + ".png: |-\n      sub/a.png\nDumpC16Textures: 1\n  " + kP4 + ": sub/a.png\n",
         "unsupported nested config.yaml option: " + std::string(kP4),
         [](const DuckTexturePack& p) {
             // The .png on the key and the value on the following line are both accepted. The
             // unindented setting ends the alias block, so the later indented name is reported as
             // a nested option and adds no second entry.
             EXPECT_EQ(p.entries.size(), 1u);
             EXPECT_EQ(p.config.dump_c16_textures, 1);
         }},
        {"alias errors",
         "Aliases:\n  " + c16 + ": ../a.png\n  " + c16 + ": /tmp/a.png\n  " + c16 + ": sub/a.bmp\n  " + c16 +
             ": \n  texupload-bad: sub/a.png\n  " + c16 + ": sub/none.png\n  " + c16 + ": >\n  sub/a.png\n  " + c16 +
             ": |\n",
         "unsupported alias path; unsupported alias path; unsupported alias path; unsupported alias path; "
         "invalid alias key; alias target missing; unsupported alias block; unsupported config.yaml syntax; "
         "unsupported alias block",
         [](const DuckTexturePack& p) { EXPECT_TRUE(p.entries.empty()); }},
        {"binary", std::string(kBinaryYaml, sizeof kBinaryYaml - 1),
         std::string("unsupported config.yaml option: \0\x01\xff", 35) +
             "; unsupported config.yaml syntax; unsupported config.yaml syntax",
         nullptr},
    };
    // Each case gets a fresh folder and pack, so no setting or note carries over. The image
    // sub/a.png is there every time as an alias target, and the scan does not note it.
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        touch(dir.path / "replacements" / "sub" / "a.png");
        touch(dir.path / "config.yaml", c.yaml);
        DuckPtr pack = create(dir.path);
        ASSERT_TRUE(pack);
        // Compares the whole text, so the number, wording and order of the notes all count.
        EXPECT_EQ(pack->notes, c.notes);
        if (c.check) c.check(*pack);
    }
}

// A scanned file wins over an alias for the same name, silently: the entry keeps its path and is
// not marked ambiguous, unlike with two scanned files. The alias is indented with a tab, which
// counts as nesting too.
TEST(DuckTexturePack, AliasDoesNotReplaceAScannedEntry)
{
    TempDir dir;
    touch(dir.path / "replacements" / (std::string(kC16) + ".png"));
    touch(dir.path / "replacements" / "other.png");
    touch(dir.path / "config.yaml", "Aliases:\n\t" + std::string(kC16) + ": other.png\n");
    DuckPtr pack = create(dir.path);
    ASSERT_TRUE(pack);
    ASSERT_EQ(pack->entries.size(), 1u);
    EXPECT_FALSE(pack->entries[0].ambiguous);
    EXPECT_EQ(fs::path(pack->entries[0].path).filename(), std::string(kC16) + ".png");
}

TEST(DuckTexturePack, OversizedConfigIsNotRead)
{
    TempDir dir;
    // The setting has 24 bytes with its newline, so the file is 24 bytes over 1 MiB. Although the
    // setting lies at the very start, it must not take effect: the switch keeps its default of 1.
    touch(dir.path / "config.yaml", "ReducePaletteRange: off\n" + std::string(1048576, '#'));
    DuckPtr pack = create(dir.path);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->notes, "config.yaml exceeds 1 MiB");
    EXPECT_EQ(pack->config.reduce_palette_range, 1);
}

}  // namespace
