// Loads the plugin at run time, as an interpreter loads a module, and calls it.
#include <dlfcn.h>

#include <iostream>

int main() {
  void* plugin = dlopen(PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::cerr << "cannot load the plugin: " << dlerror() << '\n';
    return 1;
  }
  using loadFunc = int (*)(int);
  const auto load = reinterpret_cast<loadFunc>(dlsym(plugin, "quarvelPluginLoad"));
  if (load == nullptr) {
    std::cerr << "the plugin has no entry point: " << dlerror() << '\n';
    return 1;
  }
  const int a = load(0x5A);
  std::cout << "the plugin loaded A = " << a << '\n';
  dlclose(plugin);
  return a == 0x5A ? 0 : 1;
}
