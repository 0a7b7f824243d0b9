// The registry of compiled-in plug-ins, media preparers and built-in resolvers: every refusal rule,
// the queries and the invocations.
#include "psx/mod_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace VelmoraV4;

namespace {

// One process-wide list, because the plug-in callbacks take no arguments and so have nowhere else
// to report to. Each one appends its own letter, so the list shows which callbacks ran, how often
// and in what order.
std::vector<std::string> g_calls;
void call_a() { g_calls.push_back("a"); }
void call_b() { g_calls.push_back("b"); }
void call_c() { g_calls.push_back("c"); }
void entry(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 1; }
void on_instruction(CPUState*, uint32_t) {}
uint32_t on_address(const CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }

class ModRegistry : public ::testing::Test {
protected:
    // The registries behind the free functions outlive a single test, so plug-ins and resolvers
    // have to be cleared before each one. A leftover "p" would make the next first registration
    // look like a duplicate.
    void SetUp() override
    {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        g_calls.clear();
    }
    // Clearing again afterwards leaves no registration from these tests to others in the same
    // process.
    void TearDown() override { SetUp(); }
};

// A load or store word with the given major opcode.
uint32_t word_with_opcode(uint32_t op) { return op << 26 | 0x00A40010u; }

}  // namespace

TEST_F(ModRegistry, IdRule)
{
    // Length ends at 96: that many x's pass and 97 fail. Dots, dashes and underscores pass inside
    // an id, but a leading or trailing dot does not. The last id is built with an explicit length
    // of 3, so the registry sees the zero byte; built from a plain C string it would be just "a",
    // which is valid.
    const std::vector<std::pair<std::string, bool>> ids = {
        {"psx.pgxp", true},         {"a_b-c.9", true},  {"a", true},      {std::string(96, 'x'), true},
        {std::string(97, 'x'), false}, {"", false},     {".a", false},    {"a.", false},
        {"Abc", false},             {"a b", false},     {"a/b", false},   {std::string("a\0b", 3), false},
    };
    for (const auto& [id, ok] : ids) {
        EXPECT_EQ(mod_register_activation_plugin(id, call_a), ok) << id;
        // Lookup must agree with the registration result, for refused ids as well as accepted
        // ones.
        EXPECT_EQ(mod_plugin_registered(id), ok) << id;
    }
    // Refused ids leave no record behind.
    EXPECT_EQ(mod_registered_plugin_ids().size(), 4u);
}

TEST_F(ModRegistry, EachCallbackSlotTakesOneCallback)
{
    using Register = bool (*)(const std::string&, ModPluginCallback);
    // The four registration functions share one signature, so the same three checks run on each.
    // All use the id "p", which also shows that a filled slot of one kind does not block another
    // kind.
    const std::vector<std::pair<const char*, Register>> slots = {
        {"activation", mod_register_activation_plugin},
        {"session-reset", mod_register_session_reset_plugin},
        {"vblank", mod_register_vblank_plugin},
        {"savestate", mod_register_savestate_plugin},
    };
    for (const auto& [name, reg] : slots) {
        // The null callback goes first: it must be refused without taking the slot, or the next
        // line would fail.
        EXPECT_FALSE(reg("p", nullptr)) << name;
        EXPECT_TRUE(reg("p", call_a)) << name;
        EXPECT_FALSE(reg("p", call_b)) << name;
    }
    mod_invoke_activation_plugin("p");
    mod_invoke_vblank_plugin("p");
    mod_invoke_savestate_plugin("p");
    // This call takes no id; it runs the session-reset callback of the registered plug-ins, here
    // just "p". The four letters "a" are one per slot, and the absence of "b" shows that the
    // refused second callbacks replaced nothing.
    mod_reset_plugin_sessions();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a", "a", "a", "a"}));
    // Unknown ids and empty slots do nothing.
    g_calls.clear();
    ASSERT_TRUE(mod_register_savestate_plugin("only-savestate", call_c));
    mod_invoke_activation_plugin("only-savestate");
    mod_invoke_vblank_plugin("missing");
    EXPECT_TRUE(g_calls.empty());

    // The psx_ functions are the C form, answering 1 or 0, over the same registry. That is why the
    // C++ invocation below runs the callback registered here under "plain". The id rule applies
    // too: "Plain" is refused for its capital letter.
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, call_a), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("plain", call_b), 1);
    EXPECT_EQ(psx_mod_register_vblank_plugin("plain", call_c), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin("plain", nullptr), 0);
    EXPECT_EQ(psx_mod_register_session_reset_plugin("Plain", call_a), 0);
    EXPECT_EQ(psx_mod_register_savestate_plugin("plain", call_a), 1);
    mod_invoke_vblank_plugin("plain");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b"}));
}

TEST_F(ModRegistry, FunctionHooksAndGuestFunctions)
{
    // Within one plug-in, entry and filter hooks share a single set of addresses, compared without
    // the segment bits. 0x80010000 and 0xA0010000 both reduce to 0x00010000, so whichever kind
    // comes first holds the address.
    EXPECT_TRUE(mod_register_function_entry_plugin("p", 0x80010000, entry));
    EXPECT_FALSE(mod_register_function_filter_plugin("p", 0x80010000, filter));  // one per address
    EXPECT_FALSE(mod_register_function_entry_plugin("p", 0xA0010000, entry));    // same physical address
    EXPECT_TRUE(mod_register_function_filter_plugin("q", 0xA0010000, filter));   // another plug-in may
    EXPECT_FALSE(mod_register_function_entry_plugin("p", 0, entry));
    // A refused null callback does not reserve the address, so the same address is accepted on the
    // next line.
    EXPECT_FALSE(mod_register_function_filter_plugin("p", 0x80020000, nullptr));
    EXPECT_TRUE(mod_register_function_filter_plugin("p", 0x80020000, filter));
    const std::vector<ModFunctionEntryHook> hooks = mod_function_entry_hooks("p");
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].address, 0x80010000u);
    EXPECT_EQ(hooks[0].entry, &entry);
    EXPECT_EQ(hooks[0].filter, nullptr);
    EXPECT_EQ(hooks[1].filter, &filter);
    EXPECT_EQ(mod_function_entry_hooks("q")[0].address, 0xA0010000u);  // kept as registered

    // Guest functions live at physical addresses from 0x0F000000 up to the word at 0x0FFFFFFC.
    // Ordinary RAM, an unaligned address and the next word, 0x10000000, are refused. The order of
    // rows matters: 0xAF000000 fails because the first row has already taken its physical address.
    const std::vector<std::pair<uint32_t, bool>> guest = {
        {0x8F000000, true}, {0x80010000, false}, {0x0F000002, false}, {0xC0000000, false},
        {0x10000000, false}, {0x0FFFFFFC, true}, {0xAF000000, false},  // taken through 0x8F000000
    };
    for (const auto& [address, ok] : guest)
        EXPECT_EQ(mod_register_guest_function_plugin("g", address, entry), ok) << std::hex << address;
    // Guest functions are exclusive across plug-ins, unlike the entry and filter hooks above,
    // where "p" and "q" share an address.
    EXPECT_FALSE(mod_register_guest_function_plugin("h", 0xAF000000, entry));  // by any plug-in
    EXPECT_FALSE(mod_register_guest_function_plugin("h", 0x8F000100, nullptr));
    const std::vector<ModFunctionEntryHook> functions = mod_guest_functions("g");
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0].address, 0x0F000000u);  // physical
    EXPECT_EQ(functions[1].address, 0x0FFFFFFCu);
    // Both attempts by "h" were refused, and a refusal must not create an empty plug-in record.
    EXPECT_FALSE(mod_plugin_registered("h"));
}

TEST_F(ModRegistry, InstructionAndMemoryAddressHooks)
{
    // Instruction hooks need a word-aligned address in the first 8 MiB: 0x807FFFFC is the last
    // word and 0x80800000 is just past it. The segment may be cached or absent, as in 0x00001000.
    const std::vector<std::pair<uint32_t, bool>> addresses = {
        {0x807FFFFC, true}, {0x80800000, false}, {0x80000002, false}, {0xC0000000, false}, {0x00001000, true},
    };
    for (const auto& [address, ok] : addresses)
        EXPECT_EQ(mod_register_instruction_plugin("i", address, 0x01234567, on_instruction), ok) << std::hex << address;
    EXPECT_FALSE(mod_register_instruction_plugin("i", 0x007FFFFC, 0, on_instruction));  // same address, other mirror
    EXPECT_FALSE(mod_register_instruction_plugin("i", 0x80002000, 0, nullptr));
    const std::vector<ModInstructionHook> hooks = mod_instruction_hooks("i");
    ASSERT_EQ(hooks.size(), 2u);
    // Stored as a physical address, 0x807FFFFC without its segment bits, whereas function entry
    // hooks keep the address as given.
    EXPECT_EQ(hooks[0].address, 0x007FFFFCu);
    EXPECT_EQ(hooks[0].expected_word, 0x01234567u);

    // Exactly the loads and stores, by major opcode.
    std::set<uint32_t> accepted;
    // Each opcode gets its own address, so a refusal can come from the opcode alone and not from a
    // duplicate. For 0x23 the word is 0x8CA40010, a load word, placed at 0x8001008C.
    for (uint32_t op = 0; op < 64; ++op)
        if (mod_register_memory_address_plugin("m", 0x80010000 + op * 4, word_with_opcode(op), on_address))
            accepted.insert(op);
    // These fourteen are the byte, half-word, word and unaligned loads and stores, plus the two
    // that move GTE registers, 0x32 and 0x3A.
    EXPECT_EQ(accepted, (std::set<uint32_t>{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x2E,
                                            0x32, 0x3A}));
    EXPECT_FALSE(mod_register_memory_address_plugin("m", 0x80020000, 0x24420001, on_address));  // ADDIU
    const uint32_t lw = word_with_opcode(0x23), sw = word_with_opcode(0x2B);
    // Address and expected word together identify a memory-address hook, so the load and the store
    // can both be hooked at 0x80030000. Repeating the load through 0xA0030000 is the same pair and
    // is refused.
    EXPECT_TRUE(mod_register_memory_address_plugin("n", 0x80030000, lw, on_address));
    EXPECT_TRUE(mod_register_memory_address_plugin("n", 0x80030000, sw, on_address));
    EXPECT_FALSE(mod_register_memory_address_plugin("n", 0xA0030000, lw, on_address));
    EXPECT_FALSE(mod_register_memory_address_plugin("n", 0x80800000, lw, on_address));
    EXPECT_FALSE(mod_register_memory_address_plugin("n", 0x80030004, lw, nullptr));
    // An instruction hook is refused where any entry exists; a memory-address hook only where the
    // same word is hooked.
    EXPECT_FALSE(mod_register_instruction_plugin("n", 0x80030000, lw, on_instruction));
    // The order decides here: with the instruction hook in place first, a memory-address hook for
    // the same address and word is still accepted. At 0x80030000 the reverse order was refused.
    EXPECT_TRUE(mod_register_instruction_plugin("n", 0x80040000, lw, on_instruction));
    EXPECT_TRUE(mod_register_memory_address_plugin("n", 0x80040000, lw, on_address));
    const std::vector<ModInstructionHook> mixed = mod_instruction_hooks("n");
    ASSERT_EQ(mixed.size(), 4u);
    // Both kinds come back in one list, and the callback pointer that is set tells them apart.
    // Index 1 is the store hook at 0x80030000.
    EXPECT_EQ(mixed[1].memory_address, &on_address);
    EXPECT_EQ(mixed[1].instruction, nullptr);
    EXPECT_EQ(mixed[2].instruction, &on_instruction);
}

TEST_F(ModRegistry, QueriesListOnlyPluginsThatCanRun)
{
    // Ids are registered out of alphabetical order, so the sorted results below cannot come from
    // insertion order. The first two plug-ins have only a savestate or an instruction hook: they
    // count as registered but are absent from the id list.
    ASSERT_TRUE(mod_register_savestate_plugin("zz.savestate-only", call_a));
    ASSERT_TRUE(mod_register_instruction_plugin("yy.instruction-only", 0x80001000, 0, on_instruction));
    ASSERT_TRUE(mod_register_vblank_plugin("c.vblank", call_c));
    ASSERT_TRUE(mod_register_session_reset_plugin("b.reset", call_b));
    ASSERT_TRUE(mod_register_session_reset_plugin("a.reset", call_a));
    ASSERT_TRUE(mod_register_guest_function_plugin("d.guest", 0x8F000000, entry));
    ASSERT_TRUE(mod_register_function_filter_plugin("e.filter", 0x80010000, filter));
    EXPECT_TRUE(mod_plugin_registered("zz.savestate-only"));
    EXPECT_TRUE(mod_plugin_registered("yy.instruction-only"));
    EXPECT_FALSE(mod_plugin_registered("missing"));
    EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"a.reset", "b.reset", "c.vblank", "d.guest", "e.filter"}));
    // Resets run in id order: "b.reset" was registered first, yet "a" is logged first.
    mod_reset_plugin_sessions();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(mod_function_entry_hooks("missing").empty());
    mod_clear_plugins_for_tests();
    EXPECT_TRUE(mod_registered_plugin_ids().empty());
}

TEST_F(ModRegistry, PreparersAndBuiltinResolversKeepTheFirstRegistration)
{
    // The tag is captured by value, because the returned preparer outlives this call. It ends up
    // in the output map, which reveals whose preparer ran.
    auto preparer = [](const char* tag) {
        return [tag](const ModPrepareContext&, std::map<std::string, std::filesystem::path>& outputs, std::string&) {
            outputs["out"] = tag;
            return true;
        };
    };
    // The main preparer is required even when an alternate is given, while an alternate may be
    // left empty, as "prep.first" shows.
    EXPECT_FALSE(mod_register_media_preparer("prep.empty", {}, preparer("alt")));
    EXPECT_FALSE(mod_register_media_preparer("Prep", preparer("x"), {}));
    EXPECT_TRUE(mod_register_media_preparer("prep.first", preparer("first"), {}));
    EXPECT_FALSE(mod_register_media_preparer("prep.first", preparer("second"), preparer("second")));
    const MediaPreparer* found = mod_media_preparer("prep.first");
    ASSERT_NE(found, nullptr);
    // The refused second registration did carry an alternate. Finding none here shows that nothing
    // of it was merged into the first record.
    EXPECT_FALSE(found->prepare_alternate);
    std::map<std::string, std::filesystem::path> outputs;
    std::string error;
    EXPECT_TRUE(found->prepare(ModPrepareContext{}, outputs, error));
    EXPECT_EQ(outputs["out"], "first");
    EXPECT_EQ(mod_media_preparer("prep.missing"), nullptr);

    // The number of writes serves as the resolver's signature: one entry means the first
    // registration answered, two would mean the second.
    auto resolver = [](int n) {
        return [n](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                   std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
            writes.resize(size_t(n));
            return true;
        };
    };
    EXPECT_FALSE(mod_register_builtin_resolver("res", {}));
    EXPECT_TRUE(mod_register_builtin_resolver("res", resolver(1)));
    EXPECT_FALSE(mod_register_builtin_resolver("res", resolver(2)));
    const ModBuiltinResolver* r = mod_builtin_resolver("res");
    ASSERT_NE(r, nullptr);
    const std::map<std::string, const ModPackage*> packages;
    const std::map<std::string, ModSelection> selections;
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    EXPECT_TRUE((*r)(ModPackage{}, ModSelection{}, ModBuiltinResolverContext{packages, selections}, writes, errors));
    EXPECT_EQ(writes.size(), 1u);
    // The pointer r came from this registry, so it is not used again once the registry is cleared.
    mod_clear_builtin_resolvers_for_tests();
    EXPECT_EQ(mod_builtin_resolver("res"), nullptr);
}
