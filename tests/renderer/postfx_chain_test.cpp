// The "pfx 1" chain parser, chain and shader files, and the built-in presets (no GL).
#include "../temp_dir.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "psx/postfx.h"

namespace fs = std::filesystem;

namespace {

// Any spec gives a small body except "missing", which fails with the loader's message.
char* test_loader(const char* spec, const char* /*folder*/, char* msg, size_t size)
{
    if (std::strcmp(spec, "missing") == 0) {
        std::snprintf(msg, size, "cannot open '%s'", spec);
        return nullptr;
    }
    // The shader text is a heap copy of the spec itself, so a test can read from a pass's shader
    // which spec the parser cut out of the line.
    return strdup(spec);
}

// Holds one parse result and frees its chain on scope exit, also when an ASSERT leaves the test
// early. The chain starts zeroed, and the destructor runs after failed parses as well, so freeing
// an empty chain must work.
struct Parsed {
    int ok = 0;
    std::string msg;
    PfxChain chain{};
    ~Parsed() { pfx_chain_free(&chain); }
};

void parse(const std::string& text, Parsed* p)
{
    // Zeroed first, so that a parse which writes no message yields an empty string.
    char msg[256] = {};
    p->ok = pfx_chain_parse(text.c_str(), "test", test_loader, "", &p->chain, msg, sizeof msg);
    p->msg = msg;
}

const std::string kHead = "pfx 1\n";
const std::string kOne = kHead + "pass a\nshader x\n";

std::string passes(int n)
{
    std::string t = kHead;
    for (int i = 0; i < n; ++i)
        t += "pass p" + std::to_string(i) + "\nshader s\n";
    return t;
}

TEST(PfxChainParse, ErrorsCarryTheirLineAndMessage)
{
    std::string five_inputs = kOne, nine_uniforms = kOne;
    for (int i = 0; i < 5; ++i)
        five_inputs += "input t" + std::to_string(i) + " source\n";
    for (int i = 0; i < 9; ++i)
        nine_uniforms += "uniform u" + std::to_string(i) + " 1\n";
    // An error in a directive names that directive's line. Text that ends too early names the last
    // line read, 0 for empty text. Faults found by looking at whole passes, such as a missing
    // shader, name the pass and carry no line.
    const struct {
        const char* what;
        std::string text, msg;
    } cases[] = {
        {"empty text", "", "line 0: empty preset"},
        {"only comments", "# hello\n\n  # more\n", "line 3: empty preset"},
        {"wrong version", "# c\npfx 2\n", "line 2: expected 'pfx 1' first"},
        {"no version", "\npfx\n", "line 2: expected 'pfx 1' first"},
        {"directive first", "pass a\n", "line 1: expected 'pfx 1' first"},
        {"no passes", kHead + "# nothing\n", "line 2: no passes"},
        {"scale outside a pass", kHead + "scale 2\n", "line 2: 'scale' outside a pass"},
        {"unknown directive", kOne + "colour red\n", "line 4: unknown directive 'colour'"},
        {"pass without name", kHead + "pass\n", "line 2: pass needs a name"},
        {"seventeenth pass", passes(17), "line 34: more than 16 passes"},
        {"duplicate pass", kOne + "pass a\n", "line 4: duplicate pass 'a'"},
        {"shader without spec", kHead + "pass a\nshader # none\n", "line 3: shader needs an argument"},
        {"loader message", kHead + "pass a\nshader missing\n", "line 3: cannot open 'missing'"},
        {"input one token", kOne + "input t\n", "line 4: input <sampler> <source>"},
        {"fifth input", five_inputs, "line 8: more than 4 inputs"},
        {"previous in first pass", kOne + "input t previous\n", "line 4: the first pass has no previous"},
        {"later pass named", kOne + "input t b\npass b\nshader y\n",
         "line 4: unknown input 'b' (source, mask, previous or an earlier pass)"},
        {"scale 0", kOne + "scale 0\n", "line 4: scale must be in (0, 4]"},
        {"scale 5", kOne + "scale 5\n", "line 4: scale must be in (0, 4]"},
        {"scale nan", kOne + "scale nan\n", "line 4: scale must be in (0, 4]"},
        {"scale letters only", kOne + "scale big\n", "line 4: scale must be in (0, 4]"},
        {"format", kOne + "format rgb565\n", "line 4: format must be rgba8 or rgba16f"},
        {"filter", kOne + "filter\n", "line 4: filter must be linear or nearest"},
        {"blend", kOne + "blend add\n", "line 4: blend must be replace or screen"},
        {"generated", kOne + "generated skip\n", "line 4: generated must be reuse or run"},
        {"ninth uniform", nine_uniforms, "line 12: more than 8 uniforms"},
        {"uniform without name", kOne + "uniform\n", "line 4: uniform needs a name"},
        {"uniform without values", kOne + "uniform u_x # none\n", "line 4: uniform 'u_x' needs 1..4 values"},
        {"bad number", kOne + "uniform u_x 1 2x\n", "line 4: bad number '2x'"},
        {"no shader", kHead + "pass a\npass b\nshader y\n", "pass 'a' has no shader"},
        {"blend before the last", kOne + "blend screen\npass b\nshader y\n",
         "pass 'a': only the last pass may blend"},
    };
    for (const auto& c : cases) {
        Parsed p;
        parse(c.text, &p);
        EXPECT_EQ(p.ok, 0) << c.what;
        EXPECT_EQ(p.msg, c.msg) << c.what;
        EXPECT_EQ(p.chain.pass_count, 0) << c.what << ": a failed parse leaves the chain empty";
    }
}

TEST(PfxChainParse, TokensCommentsAndLineEnds)
{
    // Covers a comment ahead of the version line, a tab and double spaces between tokens, and a
    // "#" that ends a token without a space before it, so "body#c" gives "body".
    const std::string lf = "# lead comment\n\npfx 1 # version\npass a\n\tshader  body#c\nscale 0.5x\n"
                           "uniform u_two 1 2\nuniform u_one 3 # 4\nuniform u_five 1 2 3 4 5\n"
                           "input t0 source\ninput t1 mask\npass b\nshader y\ninput t previous\ninput u a\n"
                           "format rgba16f\nfilter nearest\nblend screen\ngenerated reuse\nscale 0.25\n";
    // The same text with CRLF line ends has to parse alike; a carriage return left on the last
    // token would turn "nearest" into an unknown filter.
    std::string crlf;
    for (const char ch : lf)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    for (const std::string& text : {lf, crlf}) {
        Parsed p;
        parse(text, &p);
        ASSERT_EQ(p.ok, 1) << p.msg;
        const PfxChain& c = p.chain;
        EXPECT_STREQ(c.name, "test");
        ASSERT_EQ(c.pass_count, 2);
        // Set by the "input t1 mask" line of pass a; one pass that reads the mask is enough.
        EXPECT_EQ(c.uses_mask, 1);
        const PfxPass& a = c.passes[0];
        EXPECT_STREQ(a.name, "a");
        EXPECT_STREQ(a.shader, "body");
        EXPECT_FLOAT_EQ(a.scale, 0.5f) << "trailing letters after the number are ignored";
        ASSERT_EQ(a.uniform_count, 3);
        EXPECT_EQ(a.uniforms[0].count, 2);
        EXPECT_FLOAT_EQ(a.uniforms[0].values[1], 2.0f);
        EXPECT_EQ(a.uniforms[1].count, 1) << "the comment ends the values";
        EXPECT_EQ(a.uniforms[2].count, 4) << "values after the fourth are ignored";
        ASSERT_EQ(a.input_count, 2);
        EXPECT_EQ(a.inputs[0].source, PFX_SRC_SOURCE);
        EXPECT_EQ(a.inputs[1].source, PFX_SRC_MASK);
        const PfxPass& b = c.passes[1];
        // Pass b has index 1, so "previous" becomes 0, and the name "a" resolves to the same
        // index. Passes are referred to by index after parsing, not by name.
        EXPECT_EQ(b.inputs[0].source, 0);
        EXPECT_EQ(b.inputs[1].source, 0);
        EXPECT_EQ(b.format, 1);
        EXPECT_EQ(b.filter, 1);
        EXPECT_EQ(b.blend, 1);
        // The text asks for scale 0.25 and "generated reuse" in this pass, but both are overridden
        // because it is the last one.
        EXPECT_FLOAT_EQ(b.scale, 1.0f) << "the last pass always draws at full size";
        EXPECT_EQ(b.generated, 0) << "and runs on generated frames";
    }
}

TEST(PfxChainParse, LimitsAreInclusiveAndNamesAreCut)
{
    // Sixteen passes are the most allowed; the error table has the case of seventeen.
    std::string t = passes(16);
    Parsed p;
    parse(t, &p);
    ASSERT_EQ(p.ok, 1) << p.msg;
    EXPECT_EQ(p.chain.pass_count, 16);

    const std::string long_name(40, 'n');
    Parsed q;
    parse(kHead + "pass " + long_name + "\nshader x\nscale 4\n" + "pass " + long_name + "x\nshader y\n", &q);
    EXPECT_EQ(q.ok, 0);
    EXPECT_EQ(q.msg, "line 5: duplicate pass '" + long_name.substr(0, 31) + "'");

    // Unlike a name, a spec that is too long is an error and is not shortened.
    const std::string long_spec(600, 's');
    Parsed r;
    parse(kHead + "pass a\nshader " + long_spec + "\n", &r);
    EXPECT_EQ(r.ok, 0) << "a cut spec would name another file";
    EXPECT_NE(r.msg.find("line 3: "), std::string::npos);
}

TEST(PfxChainParse, BuiltInPresetsAndUniformOverrides)
{
    char msg[256] = {};
    PfxChain c{};
    ASSERT_EQ(pfx_chain_builtin("bloom", &c, msg, sizeof msg), 1) << msg;
    ASSERT_EQ(c.pass_count, 8);
    EXPECT_EQ(c.uses_mask, 1);
    const char* names[] = {"bright", "h1", "v1", "h2", "v2", "h3", "v3", "composite"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(c.passes[i].name, names[i]);
        // The composite pass is left out, since as the last pass it draws at full size.
        if (i < 7) {
            EXPECT_FLOAT_EQ(c.passes[i].scale, 0.25f);
            EXPECT_EQ(c.passes[i].format, 1);
            EXPECT_EQ(c.passes[i].generated, 1);
        }
    }
    // The first pass reads the scaled-down source, a different input value from the plain source.
    EXPECT_EQ(c.passes[0].inputs[0].source, PFX_SRC_SOURCE_DOWN);
    // Pass 6 is v3, and the second component of its first uniform carries the step of 3.
    EXPECT_FLOAT_EQ(c.passes[6].uniforms[0].values[1], 3.0f);
    EXPECT_EQ(c.passes[7].blend, 1);
    const float two = 2.0f;
    // The result is the number of uniforms changed across the chain; only the composite pass has
    // this one.
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_strength", 1, &two), 1);
    EXPECT_FLOAT_EQ(c.passes[7].uniforms[0].values[0], 2.0f);
    // A count of 0 needs no values, so null is fine here. The name occurs in the six passes from
    // h1 to v3, and each of them ends up with a count of 0.
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_dir", 0, nullptr), 6);
    EXPECT_EQ(c.passes[1].uniforms[0].count, 0);
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_none", 1, &two), 0);
    pfx_chain_free(&c);
    EXPECT_EQ(c.pass_count, 0);
    // Freeing resets the pass count, so a later override finds no pass to change and returns 0.
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_strength", 1, &two), 0);
    pfx_chain_free(nullptr);

    // Both presets are a single pass, told apart here by the first uniform value: 0 for "fxaa" and
    // 1 for "fxaa_hq". The chain variable can be filled again because it was freed before.
    for (const char* preset : {"fxaa", "fxaa_hq"}) {
        ASSERT_EQ(pfx_chain_builtin(preset, &c, msg, sizeof msg), 1) << msg;
        EXPECT_EQ(c.pass_count, 1);
        EXPECT_EQ(c.uses_mask, 0);
        EXPECT_FLOAT_EQ(c.passes[0].uniforms[0].values[0], std::strcmp(preset, "fxaa") ? 1.0f : 0.0f);
        pfx_chain_free(&c);
    }
    EXPECT_EQ(pfx_chain_builtin("sepia", &c, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "unknown preset 'sepia'");

    // Two separate refusals: a spec without the "builtin:" prefix, and a prefixed spec whose name
    // is not known.
    const struct {
        const char* spec;
        const char* msg;
    } refused[] = {{"crt.glsl", "built-in presets take built-in shaders only: 'crt.glsl'"},
                   {"builtin:sepia", "unknown built-in shader 'builtin:sepia'"}};
    for (const auto& r : refused) {
        EXPECT_EQ(pfx_builtin_only(r.spec, "", msg, sizeof msg), nullptr);
        EXPECT_STREQ(msg, r.msg);
    }
    // The lookup takes the bare name, without the "builtin:" prefix that a chain's spec carries.
    for (const char* body : {"fxaa", "bloom_bright", "blur", "bloom_composite"})
        EXPECT_NE(pfx_builtin_shader(body), nullptr) << body;
    EXPECT_EQ(pfx_builtin_shader("crt"), nullptr);
}

// Replaces the whole file, so a test can reuse one path for several chains. The temporary stream
// closes at the end of the statement, which means the text is on disk before the next load. Binary
// mode keeps each byte as given.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(PfxChainFiles, ShadersAreReadRelativeToTheChainsFolder)
{
    TempDir dir;
    fs::create_directories(dir.path / "sub");
    write(dir.path / "sub" / "glow.glsl", "void main() { o = vec4(1.0); }\n");
    write(dir.path / "abs.glsl", "// absolute\n");
    // The first shader path is relative and is joined to the chain's folder; the second is
    // absolute and must be used as it stands.
    const std::string chain = "pfx 1\npass a\nshader sub/glow.glsl\npass b\nshader " +
                              (dir.path / "abs.glsl").string() + "\ninput t previous\n";
    write(dir.path / "chain.pfx", chain);
    char msg[256] = {};
    PfxChain c{};
    ASSERT_EQ(pfx_chain_load_file((dir.path / "chain.pfx").c_str(), &c, msg, sizeof msg), 1) << msg;
    EXPECT_STREQ(c.passes[0].shader, "void main() { o = vec4(1.0); }\n");
    EXPECT_STREQ(c.passes[1].shader, "// absolute\n");
    // The chain is named after the path as passed in, cut to 31 characters.
    EXPECT_EQ(std::string(c.name), std::string((dir.path / "chain.pfx").c_str()).substr(0, 31));
    pfx_chain_free(&c);

    // A backslash path: the folder ends at the later separator and is joined with "/".
    const std::string odd = dir.path.string() + "/sub\\x.pfx";
    // On Linux the backslash is part of the file name, so this file lies beside "sub", not in it.
    // The loader still splits there and gets the folder "sub", where glow.glsl exists; a split at
    // the slash would look for glow.glsl one level up and fail.
    write(odd, "pfx 1\npass a\nshader glow.glsl\n");
    ASSERT_EQ(pfx_chain_load_file(odd.c_str(), &c, msg, sizeof msg), 1) << msg;
    pfx_chain_free(&c);
}

TEST(PfxChainFiles, BadFilesAreRefusedWithTheirMessage)
{
    TempDir dir;
    const fs::path big = dir.path / "big.glsl", chain = dir.path / "c.pfx";
    // One byte over the limit, while edge.glsl below has exactly the limit and must load.
    write(big, std::string(PFX_MAX_FILE + 1, ' '));
    write(dir.path / "edge.glsl", std::string(PFX_MAX_FILE, ' '));
    char msg[256] = {};
    PfxChain c{};
    const struct {
        std::string chain, msg;
    } cases[] = {
        {"pfx 1\npass a\nshader big.glsl\n", "line 3: '" + big.string() + "' too large"},
        {"pfx 1\npass a\nshader nothere.glsl\n", "line 3: cannot open '" + (dir.path / "nothere.glsl").string() + "'"},
        {"pfx 1\npass a\nshader .\n", "line 3: cannot open '" + dir.path.string() + "/.'"},
    };
    // Loader errors reach the caller with the line of the shader directive in front. The "." case
    // shows that a folder named as a shader is refused like a file that cannot be opened.
    for (const auto& k : cases) {
        write(chain, k.chain);
        EXPECT_EQ(pfx_chain_load_file(chain.c_str(), &c, msg, sizeof msg), 0);
        EXPECT_EQ(std::string(msg).substr(0, k.msg.size()), k.msg);
    }
    // The chain's folder and the shader path joined past 1024 characters: refused, never opened cut.
    const fs::path deep = dir.path / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c');
    fs::create_directories(deep);
    write(deep / "c.pfx", "pfx 1\npass a\nshader " + std::string(450, 'e') + "\n");
    EXPECT_EQ(pfx_chain_load_file((deep / "c.pfx").c_str(), &c, msg, sizeof msg), 0);
    // Only the 22 characters up to the colon are compared, as the path itself is longer than the
    // message buffer.
    EXPECT_EQ(std::string(msg).substr(0, 22), "line 3: path too long:");

    write(chain, "pfx 1\npass a\nshader edge.glsl\n");
    EXPECT_EQ(pfx_chain_load_file(chain.c_str(), &c, msg, sizeof msg), 1) << "exactly 1 MiB is allowed: " << msg;
    pfx_chain_free(&c);

    // A chain path that is a folder, or a chain file over the size limit, fails before any
    // parsing, so these messages have no line number.
    EXPECT_EQ(pfx_chain_load_file(dir.path.c_str(), &c, msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg), "cannot open '" + dir.path.string() + "'") << "a folder is no chain";
    EXPECT_EQ(pfx_chain_load_file(big.c_str(), &c, msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg), "'" + big.string() + "' too large");
    // Binary and truncated files parse to an error, never past their end.
    write(chain, std::string("pfx 1\npass a\nshad\0er x\n", 22));
    // The explicit length of 22 keeps the zero byte and the text after it in the file. The parser
    // stops at the zero, so the directive it reports is "shad".
    EXPECT_EQ(pfx_chain_load_file(chain.c_str(), &c, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "line 3: unknown directive 'shad'");
    // The last line has no newline and is still parsed as a full line.
    write(chain, "pfx 1\npass a\nsha");
    EXPECT_EQ(pfx_chain_load_file(chain.c_str(), &c, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "line 3: unknown directive 'sha'");
}

}  // namespace

namespace {

// The first call of the process reads PSX_POST_SHADER; from then on the path is fixed.
TEST(PfxUserChain, EnvironmentPathWinsOverEveryCall)
{
    TempDir dir;
    write(dir.path / "env.pfx", "pfx 1\npass a\nshader builtin:blur\ninput u_tex source\ninput m mask\n");
    // Also a valid chain, so the environment's path is taken by precedence and not because this
    // one fails to load.
    write(dir.path / "arg.pfx", "pfx 1\npass b\nshader builtin:blur\n");
    // Has to be set before anything in the process calls gl_renderer_set_post_shader; after an
    // earlier call the variable would no longer be read.
    setenv("PSX_POST_SHADER", (dir.path / "env.pfx").c_str(), 1);
    // The capture spans both calls, so the single expected log line also shows that the second
    // call does not report a load again.
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_set_post_shader((dir.path / "arg.pfx").c_str()), 1);
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    unsetenv("PSX_POST_SHADER");
    // Null would name no shader, and the variable is gone by now, yet the chain stays loaded
    // because the path was fixed by the first call.
    EXPECT_EQ(gl_renderer_set_post_shader(nullptr), 1);
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    // The "mask" in the log comes from the mask input that only env.pfx has, which confirms which
    // of the two files was parsed.
    EXPECT_EQ(log, "velmora: post shader '" + (dir.path / "env.pfx").string() + "' (1 passes, mask)\n");
}

}  // namespace
