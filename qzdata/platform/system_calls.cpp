/*
 * Stores one process-wide test hook and forwards call names to it.
 */
#include "system_call_entry.hpp"

namespace qz::system_calls {

Hook installed_hook = nullptr;

namespace {

void* hook_context = nullptr;

} // namespace

void set_hook(Hook hook, void* context)
{
    installed_hook = hook;
    hook_context = context;
}

Injection ask(const char* call)
{
    // Guards a direct call; Entry checks for a hook before asking.
    return installed_hook == nullptr ? Injection::none : installed_hook(call, hook_context);
}

} // namespace qz::system_calls
