// Executable memory for generated code: one reserved range filled from the start, never writable
// and executable at once (a copy is made into pages mapped writable, which are then made
// read-execute). Bounded: when full it refuses, and the owner clears it and starts again.
#pragma once

#include <cstddef>
#include <cstdint>

class JitCodeCache {
public:
    explicit JitCodeCache(size_t capacity = 8u << 20) : capacity_(capacity) {}
    ~JitCodeCache();
    JitCodeCache(const JitCodeCache&) = delete;
    JitCodeCache& operator=(const JitCodeCache&) = delete;

    // Copies n bytes of code in; their address, or null when it does not fit or the memory
    // cannot be had. Must not run while code from this cache is on the stack.
    void* install(const uint8_t* code, size_t n);
    // Forgets all code: what was handed out must not be called again.
    void clear();
    // Moves on with every clear, so holders of code can tell it is gone.
    uint32_t generation() const { return gen_; }
    // Where the generation is kept, for generated code that tests it.
    const uint32_t* generation_word() const { return &gen_; }
    size_t used() const { return used_; }
    size_t capacity() const { return capacity_; }
    // False once the memory was refused by the host.
    bool usable() const { return !failed_; }

private:
    bool reserve();

    size_t capacity_;
    uint8_t* base_ = nullptr;
    size_t used_ = 0;
    uint32_t gen_ = 1;
    bool failed_ = false;
};
