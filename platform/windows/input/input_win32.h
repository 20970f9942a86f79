#pragma once
// SendInput of the injector's records and the layout-dependent key text, shared by
// the platform object, its hooks and the service's desk helper.

#include <array>
#include <cstdint>

#include "platform/windows/input/hook_core.h"
#include "platform/windows/input/inject_core.h"

namespace sk::windows {

// The keyboard layout of the foreground window's thread (an HKL).
void* foreground_layout();

// ToUnicodeEx into 8 units with that layout: the text by key_text_of_units, and the result.
HookSystem::KeyText key_text(std::uint32_t vk, std::uint32_t scan, const std::array<std::uint8_t, 256>& state,
                             std::uint32_t flags, void* layout);

// Sends each call's records with SendInput; the number of records Windows took.
std::uint32_t send_input_calls(const SendInputCalls& calls);

}  // namespace sk::windows
