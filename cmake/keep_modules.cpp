// Linked into every program of the AddressSanitizer build (zorva_target_defaults): modules that
// system libraries load and unload by themselves (Mesa's GL and Vulkan drivers under Qt, SDL and
// the decoders' device probes, the web engine's) stay loaded until the program ends. Unloaded
// before the leak check at exit, a module takes with it the only pointer to a block it still
// held, which then looks leaked from a module that can no longer be named, so no suppression can
// match it.
extern "C" int dlclose(void* handle) {
    (void)handle;
    return 0;
}
