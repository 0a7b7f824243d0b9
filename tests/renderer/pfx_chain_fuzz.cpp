// Fuzz entry for the chain parser: any bytes as chain text, with shader specs served from memory.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "psx/postfx.h"

namespace {

// Feeds arbitrary bytes to the chain parser and aborts when the result breaks the chain's rules.
// The loader lets the input itself pick a built-in, a failing or a loaded shader, and the entry
// then checks either the parsed passes or the empty chain and message of a failure.
char* fuzz_loader(const char* spec, const char* folder, char* msg, size_t size)
{
    if (strncmp(spec, "builtin:", 8) == 0)
        return pfx_builtin_only(spec, folder, msg, size);
    if (spec[0] == '!') {
        snprintf(msg, size, "cannot open '%s'", spec);
        return nullptr;
    }
    return strdup(spec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The parser gets no length, so a zero byte inside the data ends the text it sees.
    const std::string text(reinterpret_cast<const char*>(data), size);
    PfxChain chain;
    char msg[256];
    if (pfx_chain_parse(text.c_str(), "fuzz", fuzz_loader, "", &chain, msg, sizeof msg)) {
        if (chain.pass_count < 1 || chain.pass_count > PFX_MAX_PASSES)
            abort();
        for (int i = 0; i < chain.pass_count; ++i) {
            const PfxPass& p = chain.passes[i];
            // The scale test is a negated range, so a NaN aborts too.
            if (!p.shader || !(p.scale > 0.0f && p.scale <= 4.0f) || p.input_count > PFX_MAX_INPUTS ||
                p.uniform_count > PFX_MAX_UNIFORMS || (p.blend && i + 1 < chain.pass_count))
                abort();
            // A pass reads only earlier passes; the named sources are negative, so pass 0 can use
            // them.
            for (int k = 0; k < p.input_count; ++k)
                if (p.inputs[k].source >= i || p.inputs[k].source < PFX_SRC_SOURCE_DOWN)
                    abort();
        }
        const float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        pfx_chain_set_uniform(&chain, "u_x", 7, v);
        pfx_chain_free(&chain);
    } else if (chain.pass_count != 0 || memchr(msg, 0, sizeof msg) == nullptr) {
        abort();
    }
    return 0;
}
