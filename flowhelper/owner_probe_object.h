// The eBPF owner probe (owner_probe.bpf.c) as compiled for the kernel: its object
// file's bytes, generated into the build tree by cmake/EmbedBytes.cmake.
#pragma once

#include <cstddef>

extern const unsigned char kOwnerProbeObject[];
extern const std::size_t kOwnerProbeObjectSize;
