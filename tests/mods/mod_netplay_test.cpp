// Mods in netplay: the title profile and its identities, the features text that carries a host's
// plan, and the netplay commits over temporary mods roots. The lobby's match capabilities come
// from a link-time wrap of psx_lobby_match_caps, so a test plays the host's offer.
//
// The vectors were computed independently with Python's hashlib, for example the content identity:
//   z = lambda s: s.encode() + b"\0"
//   d = z("psx-trusted-netplay-profile-v1") + z(text) + z(sim) + z(version)
//   d += bytes([mask, aspect if mask else 0, rollback, savestates, fast_boot, banks])
//   d += z(renderer if aspect else "")
//   if settings_package: d += z(pkg) + z(feature) + z(options_identity) + z(renderer) + z(opt) + z(val)
//   hashlib.sha256(d).hexdigest()
// and the session id with FNV-1a over the version bytes (basis 0x811C9DC5, prime 16777619).
#include "config/config_values.h"
#include "mod_netplay.h"
#include "mod_runtime_state.h"
#include "mod_store_fixture.h"
#include "psx/mod_values.h"
#include "zip_writer.h"
#include "psx/lobby.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using namespace VelmoraV4;

namespace {

// What the code under test sees as the lobby's match capabilities. The zeroed state has valid = 0,
// which means no offer, and the tests fill it through offer().
PsxLobbyMatchCaps g_caps{};

}  // namespace

// The linker sends calls of psx_lobby_match_caps here. It needs C linkage and a place outside the
// unnamed namespace, or the symbol would not be visible to the linker.
extern "C" const PsxLobbyMatchCaps* __wrap_psx_lobby_match_caps(void) { return &g_caps; }

namespace {

// The packages name this game as their target and the runtime is initialised for the same one.
const std::string kGame = "SLUS-00000";

// A title profile with every field set (A) and the least one (B).
const VIDOdeNetplayProfile kFull{"title.sim", "1.2.3", 1,          0,        1,      3,     "title.wide", nullptr,
                                 1,           "title-settings", "netplay", "view", "wide"};
// Just a simulation plug-in and a version, the two fields that registration requires; the
// registration table changes copies of it one rule at a time.
const VIDOdeNetplayProfile kLeast{"sim", "v1", 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr};

// Registration keeps the caller's pointer and not a copy, and the registry outlives the test.
// Clearing it at the end keeps a later test from meeting a record of a finished one.
struct ProfileReset {
    ~ProfileReset() { psx_mod_netplay_clear_profile_for_tests(); }
};

// The buffer holds 64 hex digits and the terminator. The word refused cannot be mistaken for a
// digest, and an empty string remains a valid answer of its own.
std::string identity_of(const char* text)
{
    char out[65] = {};
    if (!psx_mod_netplay_content_identity(text, out))
        return "refused";
    return out;
}

TEST(NetplayProfile, RegistrationRulesAndTheInitialAspect)
{
    ProfileReset reset;
    // The longest version accepted and the first one refused. The profiles store c_str() pointers,
    // so both strings have to live as long as the table.
    const std::string v63(63, 'v'), v64(64, 'v');
    // Returns a copy of the least profile with one change applied.
    const auto with = [](auto change) {
        VIDOdeNetplayProfile p = kLeast;
        change(p);
        return p;
    };
    struct Case {
        const char* name;
        VIDOdeNetplayProfile profile;
        int registered;
        // The aspect right after registration is the lowest bit set in the mask: mask 4 starts at
        // 2 and mask 6 at 1. Just bits 0 to 2 are allowed, so mask 8 is refused. With mask 0 the
        // aspect reads 0.
        int aspect;
    } cases[] = {
        {"least", kLeast, 1, 0},
        {"full", kFull, 1, 0},
        {"63-character version", with([&](auto& p) { p.version = v63.c_str(); }), 1, 0},
        {"64-character version", with([&](auto& p) { p.version = v64.c_str(); }), 0, 0},
        {"empty version", with([](auto& p) { p.version = ""; }), 0, 0},
        {"no simulation plug-in", with([](auto& p) { p.simulation_plugin = nullptr; }), 0, 0},
        {"mask 4", with([](auto& p) { p.aspect_mask = 4; }), 1, 2},
        {"mask 6", with([](auto& p) { p.aspect_mask = 6; }), 1, 1},
        {"mask 8", with([](auto& p) { p.aspect_mask = 8; }), 0, 0},
        {"empty renderer plug-in", with([](auto& p) { p.renderer_plugin = ""; }), 0, 0},
        {"settings package alone", with([](auto& p) { p.settings_package = "s"; }), 0, 0},
        {"empty settings feature", with([](auto& p) { p.settings_package = "s", p.settings_feature = ""; }), 0, 0},
        {"renderer option without renderer",
         with([](auto& p) { p.settings_package = "s", p.settings_feature = "f", p.renderer_option = "o",
                            p.renderer_option_value = "v"; }),
         0, 0},
        {"renderer option without settings",
         with([](auto& p) { p.renderer_plugin = "r", p.renderer_option = "o", p.renderer_option_value = "v"; }), 0, 0},
        {"renderer option without value", with([](auto& p) { p.renderer_plugin = "r", p.settings_package = "s",
                                                             p.settings_feature = "f", p.renderer_option = "o"; }),
         0, 0},
        {"empty renderer option value",
         with([](auto& p) { p.renderer_plugin = "r", p.settings_package = "s", p.settings_feature = "f",
                            p.renderer_option = "o", p.renderer_option_value = ""; }),
         0, 0},
    };
    for (const Case& c : cases) {
        // A registered profile blocks any other record, so each row starts from an empty registry.
        psx_mod_netplay_clear_profile_for_tests();
        EXPECT_EQ(psx_mod_register_netplay_profile(&c.profile), c.registered) << c.name;
        // The address is compared, which shows that the very record passed in is handed out again.
        EXPECT_EQ(psx_mod_netplay_profile(), c.registered ? &c.profile : nullptr) << c.name;
        EXPECT_EQ(psx_mod_netplay_aspect(), c.aspect) << c.name;
    }
    EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);

    // Once registered, the same record is welcome again and any other one is refused.
    psx_mod_netplay_clear_profile_for_tests();
    ASSERT_EQ(psx_mod_register_netplay_profile(&kLeast), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&kLeast), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&kFull), 0);
    EXPECT_EQ(psx_mod_netplay_profile(), &kLeast);
    // Mask 0: the profile does not govern the aspect, so no aspect can be set.
    for (uint32_t aspect : {0u, 1u, 2u, 3u})
        EXPECT_EQ(psx_mod_netplay_set_aspect(aspect), 0) << aspect;
}

// With no profile the functions stay neutral: the fallback version and the session id come back
// unchanged, rollback and savestates are allowed, and requests to go active or to set an aspect
// have no effect.
TEST(NetplayProfile, AnswersWithoutAProfile)
{
    psx_mod_netplay_clear_profile_for_tests();
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 1);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    // Even a well-formed identity is refused when there is no profile to attach it to; the empty
    // text, which clears it, is accepted.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);

    // 64 digits in upper case. Without a profile the content identity is the given text itself,
    // folded to lower case, and an empty or null text gives an empty identity.
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    std::string lower = upper;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(identity_of(upper.c_str()), lower);
    EXPECT_EQ(identity_of(""), "");
    EXPECT_EQ(identity_of(nullptr), "");
    // 63 digits: one too few.
    EXPECT_EQ(identity_of(upper.substr(1).c_str()), "refused");
    // The right length, but g is not a hex digit.
    EXPECT_EQ(identity_of((upper.substr(1) + "g").c_str()), "refused");
    EXPECT_EQ(psx_mod_netplay_content_identity("", nullptr), 0);
}

TEST(NetplayProfile, SessionIdAndContentIdentityMatchIndependentVectors)
{
    ProfileReset reset;
    psx_mod_netplay_clear_profile_for_tests();
    ASSERT_EQ(psx_mod_register_netplay_profile(&kLeast), 1);
    // The hash of the version is 0x944A4668, and 0x12345678 ^ 0x944A4668 = 0x867E1010.
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x867E1010u);  // mask 0: id ^ fnv("v1")
    EXPECT_EQ(identity_of(""), "a9885a0a3cf33145bca0d355c339833a7b10cd8f2466dbb674aab0f9789e4c28");

    psx_mod_netplay_clear_profile_for_tests();
    ASSERT_EQ(psx_mod_register_netplay_profile(&kFull), 1);
    // Taken at aspect 0, the initial one. With a non-zero mask the aspect enters the session id
    // too, so the same id gives another result after the change to aspect 1 below.
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x8D779F05u);
    EXPECT_EQ(identity_of(""), "ebf5938b5abcce89090a9bf2f610caa650a018d8182c9ec0e6d05b190fad54e1");
    EXPECT_EQ(psx_mod_netplay_set_aspect(2), 0);  // not in the mask
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x8C779192u);
    // Upper-case digits are stored folded.
    ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'g').c_str()), 0);
    // 64 digits with upper-case letters. The content vector further down was computed from the
    // folded form, so it would not match if the case were kept.
    std::string options;
    for (int i = 0; i < 32; ++i)
        options += "0F";
    ASSERT_EQ(psx_mod_netplay_set_options_identity(options.c_str()), 1);
    std::string text;
    for (int i = 0; i < 32; ++i)
        text += "12";
    EXPECT_EQ(identity_of(text.c_str()), "96dad9c30c91fcf44ef6351b6e2cf83e369629693e8fa98f74450fda46ea24c3");

    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
    // The full profile rules out renderer 0, which is allowed when no profile is registered.
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
}

// A fixed, easily recognised value that shows whether the profile's callback was really called.
uint32_t digest_value() { return 0xC0FFEEu; }

// Registering a profile does not restrict anything by itself. The ban on savestates and the state
// digest apply while the session is active and end with it.
TEST(NetplayProfile, SavestatesAndTheStateDigestFollowTheActiveSession)
{
    ProfileReset reset;
    psx_mod_netplay_clear_profile_for_tests();
    VIDOdeNetplayProfile p = kLeast;
    p.state_digest = digest_value;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);  // registered, not active
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    // While the session is inactive the callback is not consulted and the digest reads 0.
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0xC0FFEEu);
    psx_mod_netplay_set_active(0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
}

TEST(FeaturesText, TokensAndWantedFeatures)
{
    // A token is split at its first equals sign; whatever follows belongs to the options, further
    // equals signs included.
    EXPECT_EQ(feat_token_split("visuals=mode~hd+scale~2"), std::make_pair(std::string("visuals"), std::string("mode~hd+scale~2")));
    EXPECT_EQ(feat_token_split("sound"), std::make_pair(std::string("sound"), std::string()));
    EXPECT_EQ(feat_token_split("a=b=c"), std::make_pair(std::string("a"), std::string("b=c")));
    EXPECT_EQ(feat_token_split("=x"), std::make_pair(std::string(), std::string("x")));
    // An empty text wants every feature. Otherwise the name has to equal the whole part before the
    // equals sign, so vis does not match visuals and sound does not match soundx.
    struct Case {
        const char* text;
        const char* feature;
        bool wanted;
    } cases[] = {{"", "anything", true},         {"visuals=mode~hd,sound", "sound", true},
                 {"visuals=mode~hd,sound", "visuals", true}, {"visuals=mode~hd,sound", "vis", false},
                 {"visuals", "visuals=", false}, {"soundx", "sound", false}};
    for (const Case& c : cases)
        EXPECT_EQ(feat_csv_wants(c.text, c.feature), c.wanted) << c.text << " / " << c.feature;
}

// A format-10 package for the test game (any disc).
std::string pkg(const std::string& id, const std::string& version, const std::string& body)
{
    // In TOML, keys belong to the last table opened above them. The package's own keys therefore
    // come before the target table, and the body may consist only of further tables.
    return "format_version = 10\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n[[target]]\ngame_id = \"" + kGame + "\"\n" + body;
}

std::string feature(const std::string& id, bool on)
{
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
}

std::string choice_option(const std::string& feature_id, const std::string& id, const std::string& def,
                          const std::vector<std::string>& values)
{
    std::string text = "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
                       "\"\ntype = \"choice\"\ndefault = \"" + def + "\"\n";
    // The choice tables attach to the option opened just above, so they have to follow it
    // directly.
    for (const std::string& v : values)
        text += "[[option.choice]]\nvalue = \"" + v + "\"\nlabel = \"L\"\n";
    return text;
}

// The range of 1 to 4 is what makes the catalog refuse scale~9 in a later test.
std::string integer_option(const std::string& feature_id, const std::string& id, int def)
{
    return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = " + std::to_string(def) + "\n";
}

// Without a mode the netplay key is left out altogether, and the plug-in then counts as one that
// may change the game.
std::string plugin(const std::string& feature_id, const std::string& id, const std::string& netplay = "")
{
    return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n" +
           (netplay.empty() ? "" : "netplay = \"" + netplay + "\"\n");
}

// Replaces four bytes at the start of the executable. The tests use it to make a feature one that
// changes the game itself.
std::string patch(const std::string& feature_id)
{
    return "[[patch]]\nfeature = \"" + feature_id +
           "\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00000000\"\nreplace = \"01000000\"\n";
}

void noop_plugin() {}

// The plug-in registry belongs to the process, so the static initialiser registers the names once,
// however many machines a test binary starts. The name never.registered is left out on purpose:
// tests use it for a plug-in that cannot be resolved.
void register_plugins()
{
    static const bool once = [] {
        for (const char* id : {"test.hud", "test.pad", "test.sim", "test.wide", "test.core"})
            mod_register_activation_plugin(id, noop_plugin);
        return true;
    }();
    (void)once;
}

// A mods root with packages written by the test; the runtime is initialised over it.
struct Machine {
    // Declared before root, which is computed from it; members are initialised in the order of
    // their declaration.
    TempDir dir;
    fs::path root = dir.path / "mods";

    // Writes the layout that the scan expects: installed, then the id, the version and the
    // manifest. Packages have to be added before start().
    void add(const std::string& id, const std::string& version, const std::string& body)
    {
        mods_test::write_file(root / "installed" / id / version / "manifest.toml", pkg(id, version, body));
    }

    // Initialising scans the root and replaces the process-wide runtime state, so the machine
    // started last is the one in use. A scan message fails the test, since a manifest that was
    // turned down would otherwise just be absent from the catalog.
    void start()
    {
        register_plugins();
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root, kGame, 0x80010000, "", error)) << error;
        for (const std::string& line : mod_runtime_state().manager.scan_messages)
            ADD_FAILURE() << line;
    }

    // A reference to the live catalog of the runtime: changes made through it are what the next
    // commit sees.
    ModPackageManager& catalog() { return mod_runtime_state().manager; }
};

// Everything of the catalog's choices that a netplay commit may change, as one text.
std::string choices()
{
    const ModPackageManager& m = mod_runtime_state().manager;
    std::string text;
    for (const auto& [id, versions] : m.catalog) {
        const ModPackage* p = m.selected_package(id);
        text += id + "@" + (p ? p->version : "-") + ":";
        if (p)
            for (const ModFeature& f : p->features) {
                text += f.id + (m.feature_enabled(id, f.id) ? "+" : "-");
                for (const ModOption& o : p->options)
                    if (o.feature == f.id)
                        text += "[" + o.id + "=" + m.feature_option_value(id, f.id, o.id) + "]";
            }
        text += ";";
    }
    return text;
}

// Clears the field and copies as much as fits. A text as long as the field leaves no room for a
// terminator, a case that the reader of the offer has to cope with.
void set_text(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

struct Offer {
    std::string id, version, features;
};

// Plays a host's offer. The count is normally the number of packages, but a test can claim more
// than it fills in, such as 13 or 40, to reach the check of the count. The loop stays within the
// array whatever the count says.
void offer(const std::string& fingerprint, const std::vector<Offer>& packages, int count = -1)
{
    g_caps = PsxLobbyMatchCaps{};
    g_caps.valid = 1;
    set_text(g_caps.mod_plan_fp, sizeof g_caps.mod_plan_fp, fingerprint);
    g_caps.mod_count = count >= 0 ? count : int(packages.size());
    for (size_t i = 0; i < packages.size() && i < PSX_LOBBY_MAX_MODS; ++i) {
        set_text(g_caps.mods[i].id, sizeof g_caps.mods[i].id, packages[i].id);
        set_text(g_caps.mods[i].ver, sizeof g_caps.mods[i].ver, packages[i].version);
        set_text(g_caps.mods[i].feats, sizeof g_caps.mods[i].feats, packages[i].features);
        g_caps.mods[i].builtin = 0x41414141;  // "AAAA" right after a features text that fills its field
    }
}

// The runtime, the capabilities and the profile are shared by the whole process, so each test puts
// them back at rest. Netplay is ended first, while the profile it was committed under is still
// registered.
struct NetplayBed : ::testing::Test {
    void TearDown() override
    {
        mod_runtime_end_netplay();
        g_caps = PsxLobbyMatchCaps{};
        psx_mod_netplay_clear_profile_for_tests();
    }
};

// The options package of the host-plan tests: two versions, two features, a package the host
// does not use and a legacy package.
void install_visuals(Machine& m)
{
    // Both features are off by default. The mode option accepts an empty value as well, so that an
    // assignment with nothing after the tilde can be tested.
    const std::string body = feature("visuals", false) + feature("sound", false) +
                             choice_option("visuals", "mode", "sd", {"sd", "hd", ""}) +
                             integer_option("visuals", "scale", 1) + plugin("sound", "test.pad");
    m.add("vis", "1.0.0", body);
    m.add("vis", "2.0.0", body);
    // On by default, so that a guest has something to switch off when the host's offer does not
    // list it.
    m.add("extra", "1.0.0", feature("x", true) + plugin("x", "test.core"));
    // Format 1 has no feature tables; the catalog shows such a package with a single feature named
    // legacy.
    mods_test::write_file(m.root / "installed/old/1.0.0/manifest.toml",
                          "format_version = 1\nid = \"old\"\nversion = \"1.0.0\"\nname = \"old\"\n"
                          "[[target]]\ngame_id = \"" + kGame + "\"\n");
}

// Options are applied from left to right, and what came before a malformed or refused assignment
// stays applied. The function does not undo anything, so restoring the catalog is left to its
// caller.
TEST_F(NetplayBed, ApplyingOfferedOptions)
{
    Machine m;
    install_visuals(m);
    m.start();
    struct Case {
        const char* text;
        // A null pointer stands for an error whose wording belongs to the catalog and is not fixed
        // here.
        const char* error;  // "" for success
        const char* mode;
        const char* scale;
    } cases[] = {
        {nullptr, "", "sd", "1"},
        {"", "", "sd", "1"},
        {"sound,visuals=mode~hd+scale~2", "", "hd", "2"},
        {"visuals=mode~hd+", "", "hd", "1"},  // a trailing "+" is ignored
        {"visuals=mode~", "", "", "1"},       // the empty value
        {"visuals,visuals=scale~3,visuals=mode~hd", "", "sd", "3"},  // only the first token with assignments
        {"other=mode~hd", "", "sd", "1"},
        {"visuals=mode~hd++scale~2", "vis/visuals: malformed option in netplay mod plan", "hd", "1"},
        {"visuals=~hd", "vis/visuals: malformed option in netplay mod plan", "sd", "1"},
        {"visuals=mode", "vis/visuals: malformed option in netplay mod plan", "sd", "1"},
        {"visuals=scale~2+mode~ultra", nullptr, "sd", "2"},  // the catalog's refusal
    };
    for (const Case& c : cases) {
        // Works on a copy, so each row starts from the defaults sd and 1.
        ModPackageManager catalog = m.catalog();
        std::string error;
        const bool ok = feat_csv_apply_options(catalog, "vis", "visuals", c.text, &error);
        const std::string name = c.text ? c.text : "(null)";
        if (!c.error)
            EXPECT_TRUE(!ok && !error.empty()) << name;
        else
            EXPECT_EQ(ok ? std::string() : error, c.error) << name;
        EXPECT_EQ(catalog.feature_option_value("vis", "visuals", "mode"), c.mode) << name;
        EXPECT_EQ(catalog.feature_option_value("vis", "visuals", "scale"), c.scale) << name;
    }
}

// The host's portable fingerprint for a selection: its own machine, a direct commit.
std::string host_fingerprint(const std::function<void(ModPackageManager&)>& choose)
{
    // Lives just for this function. Its runtime state stays in place until the guest's start()
    // replaces it, which is why the host's fingerprint has to be computed before the guest is set
    // up.
    Machine host;
    install_visuals(host);
    host.start();
    choose(host.catalog());
    std::string error;
    EXPECT_TRUE(mod_runtime_commit_for_direct_netplay("", error)) << error;
    // Read before the end of netplay, which empties the session fingerprint.
    const std::string fp = mod_runtime_session_plan_fp();
    EXPECT_EQ(fp.size(), 64u);
    EXPECT_EQ(fp, mod_runtime_fingerprint());
    mod_runtime_end_netplay();
    return fp;
}

// Every choice differs from the package's default or is stated outright, so a guest that kept its
// own values could not reach the same fingerprint. The package extra is switched off because the
// offer names vis alone.
void host_choice(ModPackageManager& c)
{
    std::string e;
    ASSERT_TRUE(c.select_version("vis", "2.0.0", &e)) << e;
    ASSERT_TRUE(c.set_feature_enabled("vis", "visuals", true, &e)) << e;
    ASSERT_TRUE(c.set_feature_enabled("vis", "sound", true, &e)) << e;
    ASSERT_TRUE(c.set_feature_option("vis", "visuals", "mode", "hd", &e)) << e;
    ASSERT_TRUE(c.set_feature_option("vis", "visuals", "scale", "2", &e)) << e;
    ASSERT_TRUE(c.set_feature_enabled("extra", "x", false, &e)) << e;
}

// The guest's own choices: another version, other features on, the legacy package on.
void guest_choice(ModPackageManager& c)
{
    std::string e;
    ASSERT_TRUE(c.select_version("vis", "1.0.0", &e)) << e;
    ASSERT_TRUE(c.set_feature_enabled("vis", "visuals", true, &e)) << e;
    ASSERT_TRUE(c.set_enabled("old", true, &e)) << e;
}

TEST_F(NetplayBed, GuestAdoptsTheHostOfferAndGetsItsSelectionBack)
{
    const std::string host_fp = host_fingerprint(host_choice);

    Machine guest;
    install_visuals(guest);
    guest.start();
    guest_choice(guest.catalog());
    // The guest's state before the match, which the end of netplay has to bring back.
    const std::string offline = choices();
    offer(host_fp, {{"vis", "2.0.0", "visuals=mode~hd+scale~2,sound"}});
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", error)) << error;
    // Equal fingerprints show that the guest resolved the same plan from the offer's text as the
    // host did from its own catalog.
    EXPECT_EQ(mod_runtime_fingerprint(), host_fp);
    EXPECT_EQ(mod_runtime_session_plan_fp(), host_fp);
    // The guest moved to the host's version and options, and the packages that the offer does not
    // name went off, including the legacy one.
    EXPECT_EQ(choices(), "extra@1.0.0:x-;old@1.0.0:legacy-;vis@2.0.0:visuals+[mode=hd][scale=2]sound+;");

    // A rematch commit keeps the first offline copy.
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", error)) << error;
    mod_runtime_end_netplay();
    EXPECT_EQ(choices(), offline);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_EQ(mod_runtime_fingerprint(), "");  // vanilla until the next ordinary commit
    EXPECT_TRUE(mod_runtime_state().display_plan.ok);

    // Without a kept catalog and without a profile the end changes nothing.
    ASSERT_TRUE(mod_runtime_commit("", error, true)) << error;
    const std::string committed = mod_runtime_fingerprint();
    mod_runtime_end_netplay();
    EXPECT_EQ(mod_runtime_fingerprint(), committed);
    EXPECT_EQ(choices(), offline);
}

// Features named in the text are the ones to enable, but an empty text names none and stands for
// all of them, with their default options. The host therefore switches on both features and leaves
// the options alone.
TEST_F(NetplayBed, AnEmptyFeaturesTextEnablesEveryFeature)
{
    const std::string host_fp = host_fingerprint([](ModPackageManager& c) {
        std::string e;
        ASSERT_TRUE(c.set_feature_enabled("vis", "visuals", true, &e)) << e;
        ASSERT_TRUE(c.set_feature_enabled("vis", "sound", true, &e)) << e;
        ASSERT_TRUE(c.set_feature_enabled("extra", "x", false, &e)) << e;
    });
    Machine guest;
    install_visuals(guest);
    guest.start();
    offer(host_fp, {{"vis", "2.0.0", ""}});
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", error)) << error;
    EXPECT_EQ(choices(), "extra@1.0.0:x-;old@1.0.0:legacy-;vis@2.0.0:visuals+[mode=sd][scale=1]sound+;");
}

// A refusal can come after the catalog has been changed already, for example with mode set before
// the malformed assignment. The commit has to undo such changes and put back the session
// fingerprint along with them.
TEST_F(NetplayBed, RefusedOffersRestoreTheCatalogAndTheSessionFingerprint)
{
    const std::string host_fp = host_fingerprint(host_choice);
    Machine guest;
    install_visuals(guest);
    guest.start();
    guest_choice(guest.catalog());
    const std::string offline = choices();
    // With the six characters of the first token and its comma this makes 384, so the text fills
    // its field without a terminator. The expected error ends exactly with the filler; reading on
    // would add the AAAA that offer() puts behind it.
    const std::string filler(378, 'x');
    struct Case {
        const char* name;
        std::string fingerprint;
        std::vector<Offer> packages;
        std::string error;
        int count = -1;
    } cases[] = {
        {"version not installed", host_fp, {{"vis", "9.9.9", ""}}, "package version is not installed"},
        {"package not installed", host_fp, {{"ghost", "", "a"}}, "ghost is not installed"},
        {"unknown feature", host_fp, {{"vis", "2.0.0", "visuals,nosuch=a~b"}}, "vis: unknown netplay feature nosuch"},
        {"two plus signs", host_fp, {{"vis", "2.0.0", "visuals=mode~hd++scale~2"}},
         "vis/visuals: malformed option in netplay mod plan"},
        {"leading tilde", host_fp, {{"vis", "2.0.0", "visuals=~hd"}}, "vis/visuals: malformed option in netplay mod plan"},
        {"unterminated features", host_fp, {{"vis", "2.0.0", "sound," + filler}},
         "vis: unknown netplay feature " + filler},
        {"no fingerprint", "", {{"vis", "2.0.0", ""}}, "Netplay mod plan is missing its fingerprint."},
        {"too many packages", host_fp, {{"vis", "2.0.0", ""}}, "Netplay mod plan lists 13 packages; at most 12 are allowed",
         13},
        {"another plan", std::string(64, 'f'), {{"vis", "2.0.0", "visuals=mode~hd+scale~2,sound"}},
         "this machine resolves the session's mods differently from the host (host ffffffffffffffff, here " +
             host_fp.substr(0, 16) + ")"},
    };
    for (const Case& c : cases) {
        // A marker no real plan could produce, so that a fingerprint left over from the refused
        // offer would show.
        mod_runtime_set_session_plan_fp("before");
        offer(c.fingerprint, c.packages, c.count);
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay("", error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // Holds also for the rows that fail halfway through applying the offer.
        EXPECT_EQ(choices(), offline) << c.name;
        EXPECT_EQ(mod_runtime_session_plan_fp(), "before") << c.name;
    }
    // Nothing was kept, so the end of the match leaves the catalog alone.
    mod_runtime_set_session_plan_fp("");
    mod_runtime_end_netplay();
    EXPECT_EQ(choices(), offline);
}

// An offer that is valid but lists no packages means that the host plays without mods, and it
// needs no fingerprint. The guest then drops its own plan instead of keeping the mods it had
// chosen.
TEST_F(NetplayBed, AnOfferWithoutPackagesCommitsTheVanillaPlan)
{
    Machine guest;
    install_visuals(guest);
    guest.start();
    guest_choice(guest.catalog());
    std::string error;
    // Gives the runtime a plan with a fingerprint first, so that its replacement by the vanilla
    // plan is visible.
    ASSERT_TRUE(mod_runtime_commit("", error, true)) << error;
    ASSERT_FALSE(mod_runtime_fingerprint().empty());
    mod_runtime_set_session_plan_fp("before");
    offer("", {}, 0);
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_EQ(mod_runtime_fingerprint(), "");
    // The vanilla plan counts as committed too: it is an empty plan, not the absence of one.
    EXPECT_TRUE(mod_runtime_state().plan_committed);
    EXPECT_TRUE(mod_runtime_state().committed.plugins.empty());

    // Without valid capabilities the direct commit runs instead.
    g_caps.valid = 0;
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", error)) << error;
    // With no offer to follow, this machine's own portable fingerprint becomes the session's.
    EXPECT_EQ(mod_runtime_session_plan_fp(), mod_runtime_fingerprint());
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
}

TEST_F(NetplayBed, SessionCheckNamesBothFingerprints)
{
    Machine m;
    install_visuals(m);
    // Off by default, so it does not disturb the first checks; switched on further down, it makes
    // the selection impossible to resolve.
    m.add("broken", "1.0.0", feature("b", false) + plugin("b", "never.registered"));
    m.start();
    const std::string here = mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(here.size(), 64u);
    std::string error;
    mod_runtime_set_session_plan_fp("");
    // An empty session fingerprint means there is nothing to compare with, and the check passes.
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
    mod_runtime_set_session_plan_fp(here);
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
    mod_runtime_set_session_plan_fp(std::string(64, '1'));
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    // The message shortens both fingerprints to their first 16 digits.
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host 1111111111111111, here " +
                         here.substr(0, 16) + ")");
    // A selection that does not resolve has no portable fingerprint: only the sentence.
    ASSERT_TRUE(m.catalog().set_feature_enabled("broken", "b", true, &error)) << error;
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), "");
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
    mod_runtime_set_session_plan_fp("");
}

// The settings package of a title profile; its options are declared out of id order, and the
// fingerprint lists them by id.
const VIDOdeNetplayProfile kTitle{"test.sim", "2.0", 1, 1, 0, 0, "test.wide", nullptr, 0, "title-settings", "netplay",
                                  "mode", "hd"};

// The second package is on by default and must not show up in any plan committed for a title
// profile.
void install_settings(Machine& m, const std::string& version = "1.0.0")
{
    m.add("title-settings", version,
          feature("netplay", false) + integer_option("netplay", "scale", 1) +
              choice_option("netplay", "mode", "sd", {"sd", "hd"}));
    m.add("other", "1.0.0", feature("o", true) + plugin("o", "test.core"));
}

void user_settings(ModPackageManager& c)
{
    std::string e;
    ASSERT_TRUE(c.set_feature_option("title-settings", "netplay", "mode", "hd", &e)) << e;
    ASSERT_TRUE(c.set_feature_option("title-settings", "netplay", "scale", "2", &e)) << e;
}

// Renders a plug-in as id(package/feature); a plug-in that belongs to no package appears as (/).
std::vector<std::string> plugin_ids(const ModResolution& plan)
{
    std::vector<std::string> ids;
    for (const ModResolution::Plugin& p : plan.plugins)
        ids.push_back(p.id + "(" + p.package_id + "/" + p.feature_id + ")");
    return ids;
}

// With a title profile the plan is built from the profile's own plug-ins and the settings package,
// not from the mods the user has enabled. Without an offer the option values come from the user's
// catalog.
TEST_F(NetplayBed, TitleProfileCommitsItsPluginsWithTheUsersSettings)
{
    Machine m;
    install_settings(m);
    m.start();
    user_settings(m.catalog());
    const std::string offline = choices();
    ASSERT_EQ(psx_mod_register_netplay_profile(&kTitle), 1);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_netplay("disc.cue", error)) << error;
    // A reference to the live state, so the later commits are seen through it as well.
    const RuntimeMods& mods = mod_runtime_state();
    // The renderer plug-in joins because the user's mode is hd, the value the profile ties it to.
    // It belongs to no package, and test.core from the other package is absent although its
    // feature is on.
    EXPECT_EQ(plugin_ids(mods.committed), (std::vector<std::string>{"test.sim(title-settings/netplay)", "test.wide(/)"}));
    EXPECT_EQ(mods.committed.fingerprint, "8b43e58d9b36e3758e33cca4ae8e6bbebf8c9ca1ca56fae5660867cad6f2cee0");
    EXPECT_EQ(mods.committed.selections.at("title-settings").features.at("netplay").values,
              (std::map<std::string, std::string>{{"mode", "hd"}, {"scale", "2"}}));
    EXPECT_EQ(mods.disc_path, "disc.cue");
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(choices(), offline);  // the user's selection plays no part and stays
    // Every netplay commit takes the profile's road.
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", error)) << error;
    ASSERT_TRUE(mod_runtime_commit_netplay_view("", error)) << error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay("", error)) << error;
    // The three other commit functions arrived at the same plan, so the fixed digest still holds.
    EXPECT_EQ(mods.committed.fingerprint, "8b43e58d9b36e3758e33cca4ae8e6bbebf8c9ca1ca56fae5660867cad6f2cee0");

    mod_runtime_end_netplay();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(mod_runtime_fingerprint(), "");
}

// When the host offers settings, they replace the user's. The offer carries the fingerprint of the
// settings, and the commit goes ahead only if this machine computes the same one.
TEST_F(NetplayBed, TitleProfileAgreesWithTheHostOffer)
{
    Machine m;
    install_settings(m);
    m.start();
    user_settings(m.catalog());
    ASSERT_EQ(psx_mod_register_netplay_profile(&kTitle), 1);
    // Options the offer leaves out take their defaults, not the user's values.
    const std::string agreed = "243d196612fec56c5f90f7bc6415a5d204b26259fb3f8afcc4a683ecd4a83379";
    // Scale is 3 and mode is not mentioned, so mode is sd here although the user chose hd. The
    // fingerprint can be computed while the offer's own fingerprint field is still empty.
    offer("", {{"title-settings", "1.0.0", "netplay=scale~3"}});
    std::string fp, error;
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(&g_caps, fp, &error)) << error;
    EXPECT_EQ(fp, agreed);

    set_text(g_caps.mod_plan_fp, sizeof g_caps.mod_plan_fp, agreed);
    ASSERT_TRUE(mod_runtime_commit_netplay("", error)) << error;
    // Mode sd is not the value that calls for the renderer plug-in, so the simulation stands
    // alone.
    EXPECT_EQ(plugin_ids(mod_runtime_state().committed), (std::vector<std::string>{"test.sim(title-settings/netplay)"}));
    // The fingerprint of the whole plan, which is a different digest from the agreed one over the
    // settings.
    EXPECT_EQ(mod_runtime_fingerprint(), "9a9b7d05548f6839734d2f4df73144efa568017f3782eaa8c1895aa47efabadf");

    struct Case {
        const char* name;
        std::string fingerprint;
        std::vector<Offer> packages;
        // An empty text stands for any error at all, used where the catalog words the refusal:
        // scale 9 lies outside 1 to 4.
        std::string error;
        int count = -1;
    } cases[] = {
        {"another fingerprint", std::string(64, 'a'), {{"title-settings", "1.0.0", "netplay=scale~3"}},
         "Title netplay settings fingerprint does not match the host offer"},
        {"two tokens", agreed, {{"title-settings", "1.0.0", "netplay=scale~3,netplay"}},
         "Title netplay profile accepts only its declared settings feature"},
        {"another feature", agreed, {{"title-settings", "1.0.0", "other=scale~3"}},
         "Title netplay profile accepts only its declared settings feature"},
        {"another version", agreed, {{"title-settings", "2.0.0", "netplay"}},
         "Title netplay profile accepts only its declared settings package"},
        {"two packages", agreed, {{"title-settings", "1.0.0", "netplay"}, {"other", "1.0.0", ""}},
         "Title netplay profile accepts only its declared settings package"},
        {"refused value", agreed, {{"title-settings", "1.0.0", "netplay=scale~9"}}, ""},
        {"too many packages", agreed, {{"title-settings", "1.0.0", "netplay"}},
         "Netplay mod plan lists 40 packages; at most 12 are allowed", 40},
    };
    for (const Case& c : cases) {
        offer(c.fingerprint, c.packages, c.count);
        EXPECT_FALSE(mod_runtime_commit_netplay("", error)) << c.name;
        if (c.error.empty())
            EXPECT_FALSE(error.empty()) << c.name;
        else
            EXPECT_EQ(error, c.error) << c.name;
        // A failed profile commit leaves the vanilla plan from its clear.
        EXPECT_EQ(mod_runtime_fingerprint(), "") << c.name;
        EXPECT_EQ(psx_mod_netplay_is_active(), 0) << c.name;
    }
    // A valid offer without packages cannot describe the settings. The function fails and also
    // empties the fingerprint that was left in the output from the call above.
    offer("", {}, 0);
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&g_caps, fp, &error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");
    EXPECT_EQ(fp, "");
}

TEST_F(NetplayBed, TitleProfileRefusals)
{
    Machine m;
    install_settings(m, "1.5.0");
    m.start();
    std::string error;
    struct Case {
        const char* name;
        // Kept inside the table because registration stores the address of this very record.
        VIDOdeNetplayProfile profile;
        std::vector<Offer> offered;
        std::string error;
    } cases[] = {
        {"simulation missing", {"never.registered", "1", 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
         {}, "Title netplay simulation plugin is not registered"},
        {"renderer missing",
         {"test.sim", "1", 0, 0, 0, 0, "never.registered", nullptr, 0, "title-settings", "netplay", "mode", "sd"},
         {}, "Title netplay renderer plugin is not registered"},
        {"settings not installed",
         {"test.sim", "1", 0, 0, 0, 0, nullptr, nullptr, 0, "absent", "netplay", nullptr, nullptr},
         {}, "Title netplay settings feature is not installed"},
        {"package plan without settings",
         {"test.sim", "1", 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
         {{"other", "1.0.0", ""}}, "Title netplay profile does not accept package mod plans"},
    };
    for (const Case& c : cases) {
        psx_mod_netplay_clear_profile_for_tests();
        ASSERT_EQ(psx_mod_register_netplay_profile(&c.profile), 1) << c.name;
        // A row without packages runs with no valid capabilities at all, so the commit takes the
        // local settings and stops at the plug-in or the settings feature. The last row needs a
        // real offer to be refused.
        if (c.offered.empty())
            g_caps = PsxLobbyMatchCaps{};
        else
            offer(std::string(64, 'a'), c.offered);
        EXPECT_FALSE(mod_runtime_commit_netplay("", error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // Without a settings package the plan's fingerprint is the profile's version.
    psx_mod_netplay_clear_profile_for_tests();
    const VIDOdeNetplayProfile bare{"test.sim", "bare-1", 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(psx_mod_register_netplay_profile(&bare), 1);
    g_caps = PsxLobbyMatchCaps{};
    ASSERT_TRUE(mod_runtime_commit_netplay("", error)) << error;
    // With no settings there is nothing to hash, so the version text itself serves as the plan's
    // fingerprint and is not 64 digits long.
    EXPECT_EQ(mod_runtime_fingerprint(), "bare-1");
    EXPECT_EQ(plugin_ids(mod_runtime_state().committed), (std::vector<std::string>{"test.sim(/)"}));
}

// ---- The own-view plan and the savestate scope.

ModResolution::Plugin view_plugin(const std::string& package, const std::string& feature, int mode)
{
    // Mode 1 is a local view, 2 is input, 3 is host output, and 0 leaves all three flags off.
    ModResolution::Plugin p;
    p.id = "p";
    p.package_id = package;
    p.feature_id = feature;
    p.netplay_local_view = mode == 1;
    p.netplay_input = mode == 2;
    p.netplay_host_output = mode == 3;
    return p;
}

// A feature is listed if it has plug-ins, each of them declares a netplay mode, and the plan holds
// no write or overlay for the feature and no derived disc for its package. One plug-in without a
// mode is enough to drop its feature: a/f goes although its other plug-in is a local view, while
// a/g stays.
TEST(NetplayView, OwnViewListKeepsFeaturesThatOnlyChangeTheirView)
{
    ModResolution::Write write;
    write.package_id = "a";
    write.feature_id = "patched";
    ModResolution::Overlay overlay;
    overlay.package_id = "b";
    overlay.feature_id = "overlaid";
    ModResolution::DerivedDisc derived;
    // Only the package is named, so this rules out the features of the whole package.
    derived.package_id = "d";
    struct Case {
        const char* name;
        std::vector<ModResolution::Plugin> plugins;
        std::vector<ModResolution::Write> writes;
        std::vector<ModResolution::Overlay> overlays;
        std::vector<ModResolution::DerivedDisc> discs;
        std::vector<std::string> list;
    } cases[] = {
        {"no plug-ins", {}, {write}, {overlay}, {}, {}},
        {"every netplay mode, sorted",
         {view_plugin("z", "f", 3), view_plugin("a", "g", 2), view_plugin("a", "f", 1)}, {}, {}, {},
         {"a/f", "a/g", "z/f"}},
        {"one plug-in without a mode",
         {view_plugin("a", "f", 1), view_plugin("a", "f", 0), view_plugin("a", "g", 1)}, {}, {}, {}, {"a/g"}},
        {"a write or an overlay in the feature",
         {view_plugin("a", "patched", 1), view_plugin("a", "clean", 1), view_plugin("b", "overlaid", 2)},
         {write}, {overlay}, {}, {"a/clean"}},
        {"a derived disc in the package",
         {view_plugin("d", "f", 1), view_plugin("e", "f", 1)}, {}, {}, {derived}, {"e/f"}},
    };
    for (const Case& c : cases) {
        ModResolution plan;
        plan.ok = true;
        plan.plugins = c.plugins;
        plan.writes = c.writes;
        plan.overlays = c.overlays;
        plan.derived_discs = c.discs;
        EXPECT_EQ(mod_runtime_netplay_view_features(plan), c.list) << c.name;
    }
}

uint64_t disc_hashes()
{
    const char* names[256];
    uint64_t counts[256];
    // The snapshot may report more counters than the arrays hold, so the count is cut to their
    // size before the loop reads them.
    const int n = std::min(psx_mod_counters_snapshot(names, counts, nullptr, 256, nullptr), 256);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(names[i], "startup.disc_hash") == 0)
            return counts[i];
    // The counter does not appear until it has been used, which is the same as no hash so far.
    return 0;
}

// Three features in one package, of which just overlay qualifies: cheat has a local view plug-in
// but also patches the game, and plain has a plug-in without a netplay mode. The input plug-in of
// the second package qualifies as well.
TEST_F(NetplayBed, OwnViewCommitKeepsOnlyViewFeaturesAndTheUsersSelection)
{
    Machine m;
    m.add("hud", "1.0.0",
          feature("overlay", true) + plugin("overlay", "test.hud", "local_view") + feature("cheat", true) +
              plugin("cheat", "test.sim", "local_view") + patch("cheat") + feature("plain", true) +
              plugin("plain", "test.wide"));
    m.add("pads", "1.0.0", feature("remap", true) + plugin("remap", "test.pad", "input"));
    m.start();
    mods_test::write_file(m.dir.path / "disc.bin", std::string(4096, 'D'));
    const std::string disc = (m.dir.path / "disc.bin").string();
    const std::string offline = choices();
    // The counters belong to the process and other tests may have raised them, so the test
    // compares the difference.
    const uint64_t hashes = disc_hashes();
    // Shows that a successful commit clears an old error text.
    std::string error = "stale";
    // The second round commits the same disc again and must produce the same plan without hashing
    // the file anew.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(mod_runtime_commit_netplay_view(disc, error));
        EXPECT_EQ(error, "");
        const ModResolution& plan = mod_runtime_state().committed;
        EXPECT_EQ(plugin_ids(plan), (std::vector<std::string>{"test.hud(hud/overlay)", "test.pad(pads/remap)"}));
        EXPECT_TRUE(plan.writes.empty());
        EXPECT_TRUE(mod_runtime_netplay_view_active());
        EXPECT_TRUE(mod_runtime_netplay_input_active());
        EXPECT_EQ(choices(), offline);
    }
    EXPECT_EQ(disc_hashes(), hashes + 1);  // the same disc is hashed once

    // An ordinary commit ends the own view.
    ASSERT_TRUE(mod_runtime_commit(disc, error, true)) << error;
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
}

// The user's enabled features include a plug-in without a netplay mode and none with one, so the
// list of view features is empty. The commit still succeeds, with an empty plan and the own view
// not active.
TEST_F(NetplayBed, OwnViewCommitWithoutViewFeaturesLeavesTheVanillaPlan)
{
    Machine m;
    install_visuals(m);
    m.start();
    guest_choice(m.catalog());
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_netplay_view("", error)) << error;
    EXPECT_EQ(mod_runtime_fingerprint(), "");
    EXPECT_TRUE(mod_runtime_state().committed.plugins.empty());
    EXPECT_FALSE(mod_runtime_state().netplay_view);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
}

TEST_F(NetplayBed, SavestateScope)
{
    // The live state of the runtime, changed by hand below to reach conditions that a normal start
    // does not leave behind.
    RuntimeMods& mods = mod_runtime_state();
    std::string scope = "stale", error = "stale";
    // Mods not in use at all: savestates are shared with the unmodded game.
    mods.initialized = false;
    mods.manager.root.clear();
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(scope, "");
    EXPECT_EQ(error, "");
    // With a mods root set but no initialised runtime it is unknown which mods apply, so the scope
    // is refused instead of being reported as shared.
    mods.manager.root = "/nonexistent/mods";
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(error, "Save-state mod catalog is unavailable");

    Machine m;
    // The extra key goes in front of the manifest because it is one of the package's own keys and
    // must come before the first table.
    mods_test::write_file(m.root / "installed/iso/1.0.0/manifest.toml",
                          "save_compatibility = \"isolated\"\n" + pkg("iso", "1.0.0", feature("f", true)));
    m.start();
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(error, "Save-state content plan has not been committed");
    ASSERT_TRUE(mod_runtime_commit("", error, true)) << error;
    const std::string fingerprint = mod_runtime_fingerprint();
    // The isolated flag is the one taken at install: a rescan replaces the packages the plan
    // pointed to.
    ASSERT_TRUE(m.catalog().scan(&error)) << error;
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    // An isolated package ties savestates to this exact plan, so the scope is the plan's
    // fingerprint.
    EXPECT_EQ(scope, fingerprint);
    // One fingerprint is a digit short and the other contains an upper-case letter; both are
    // refused, because the scope has to be 64 lower-case digits. The first swap puts the bad text
    // into the plan and the second puts the real one back for the next round.
    for (std::string bad : {fingerprint.substr(1), std::string(fingerprint).replace(10, 1, "A")}) {
        std::swap(mods.committed.fingerprint, bad);
        EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
        EXPECT_EQ(error, "Isolated save states require a verified content plan");
        EXPECT_EQ(scope, "");
        std::swap(mods.committed.fingerprint, bad);
    }
    // The vanilla plan shares savestates, unless immediate selectors change the game: then the
    // values chosen are the scope (group 5 on selector 3 here).
    ASSERT_TRUE(mod_runtime_clear_for_netplay(&error));
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    EXPECT_EQ(scope, "");
    ModImmediateSite site;
    site.address = 0x80010000;
    site.expected = 0x24020001;
    site.group = 5;
    site.values = {7, 8, 9};
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
    // The selector is set between the begin and end of an activation, which then makes the site
    // live.
    psx_mod_immediate_begin_activation();
    ASSERT_EQ(psx_mod_set_immediate_selector(5, 3), 1);
    psx_mod_immediate_end_activation();
    ASSERT_TRUE(g_psx_mod_immediate_live);
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    // The plan is still the vanilla one, so this digest comes from the chosen selector values
    // alone.
    EXPECT_EQ(scope, "9e64ae92345fc438e1cab5aafc30589ecc7da5a56ed27c1cf2214c8a485a9d84");
    // Sites and selectors are process-wide too; left in place, they would give later tests a
    // savestate scope they do not expect.
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
}

// ---- Two machines: the same archives installed under two mods roots at different paths.

std::string sha256_text(const std::string& bytes)
{
    return fingerprint_text(bytes);
}

velmora::test::ZipItem zip_item(const std::string& name, const std::string& data)
{
    velmora::test::ZipItem item;
    item.name = name;
    item.data = data;
    return item;
}

// An archive of a package with an option and a verified resource, plus one whose resource has no
// recorded digest.
std::string archive_bytes(const std::string& media)
{
    // The archive records the size and digest of the media but does not contain the file. Each
    // machine points to its own copy, and the recorded digest lets both agree on the content
    // without comparing paths.
    const std::string manifest =
        pkg("hdpack", "1.0.0",
            feature("pack", true) + integer_option("pack", "scale", 1) +
                "[[resource]]\nfeature = \"pack\"\nid = \"media\"\nlabel = \"M\"\nsize = " +
                std::to_string(media.size()) + "\nsha256 = \"" + sha256_text(media) + "\"\n");
    velmora::test::ZipArchive zip;
    zip.items.push_back(zip_item("manifest.toml", manifest));
    return velmora::test::zip_bytes(zip);
}

std::string loose_archive_bytes()
{
    // The resource defaults to a file inside the archive but has neither size nor digest in the
    // manifest. The feature is off by default, so it does not affect a plan until a test enables
    // it.
    const std::string manifest = pkg("notes", "1.0.0",
                                     feature("n", false) + "[[resource]]\nfeature = \"n\"\nid = \"text\"\nlabel = \"T\"\n"
                                                           "default = \"notes.txt\"\n");
    velmora::test::ZipArchive zip;
    zip.items.push_back(zip_item("manifest.toml", manifest));
    zip.items.push_back(zip_item("notes.txt", "local notes"));
    return velmora::test::zip_bytes(zip);
}

struct ArchiveMachine {
    TempDir dir;
    fs::path root;

    // The subdirectory gives each machine a different path for its mods root and for its media
    // file, while the archives are built from the same input. The checks are EXPECT because a
    // fatal assertion cannot return from a constructor; start() is a separate void function and
    // can use one.
    explicit ArchiveMachine(const std::string& where, const std::string& media)
    {
        root = dir.path / where / "mods";
        mods_test::write_file(dir.path / "pack.zip", archive_bytes(media));
        mods_test::write_file(dir.path / "notes.zip", loose_archive_bytes());
        mods_test::write_file(dir.path / where / "media.bin", media);
        // A catalog of its own, used just to unpack the archives into the root before the runtime
        // scans it.
        ModPackageManager installer{root};
        std::string error;
        EXPECT_TRUE(installer.install_archive(dir.path / "pack.zip", nullptr, nullptr, &error)) << error;
        EXPECT_TRUE(installer.install_archive(dir.path / "notes.zip", nullptr, nullptr, &error)) << error;
        start();
        // Set after the start and on the runtime's own catalog, since the installer is a separate
        // object and its choices would not reach the plan.
        EXPECT_TRUE(mod_runtime_state().manager.set_feature_resource_path("hdpack", "pack", "media",
                                                                          dir.path / where / "media.bin", &error))
            << error;
    }

    void start()
    {
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root, kGame, 0x80010000, "", error)) << error;
    }
};

TEST_F(NetplayBed, TwoMachinesWithTheSameArchivesShareThePortableFingerprint)
{
    const std::string media(3000, 'M');
    std::string first, error;
    {
        // Confined to this block so that the first machine and its files are gone before the
        // second one starts.
        ArchiveMachine a("alpha/deeper", media);
        first = mod_runtime_plan_fingerprint_portable();
        ASSERT_EQ(first.size(), 64u);
        ASSERT_TRUE(mod_runtime_commit_for_direct_netplay("", error)) << error;
        EXPECT_EQ(mod_runtime_session_plan_fp(), first);
        mod_runtime_end_netplay();
    }
    ArchiveMachine b("beta", media);
    // The roots and media files lie at different paths, so this holds only if no path enters the
    // fingerprint.
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), first);

    // A changed option gives another fingerprint.
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_option("hdpack", "pack", "scale", "2", &error)) << error;
    const std::string scaled = mod_runtime_plan_fingerprint_portable();
    EXPECT_EQ(scaled.size(), 64u);
    EXPECT_NE(scaled, first);

    // A resource without a recorded digest empties it, and no direct match can start on it; the
    // catalog and the session fingerprint stay as they were.
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("notes", "n", true, &error)) << error;
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), "");
    mod_runtime_set_session_plan_fp("before");
    // The feature can be enabled on this machine, but without a digest another player's file could
    // differ unnoticed, so the direct commit refuses the plan.
    EXPECT_FALSE(mod_runtime_commit_for_direct_netplay("", error));
    EXPECT_EQ(error, "notes/n: netplay requires a verified size and SHA-256 for resource text");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "before");
    EXPECT_TRUE(mod_runtime_state().manager.feature_enabled("notes", "n"));
    mod_runtime_set_session_plan_fp("");
}

}  // namespace
