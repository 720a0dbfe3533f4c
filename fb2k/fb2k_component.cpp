// The component's registration with foobar2000 0.8: the export, the client
// object, the two service factories and the component-version service.
#include "fb2k/fb2k_input.h"
#include "fb2k/sdk/fb2k_abi.h"
#include "platform/windows_api.h"
#include "quorvane_version.h"

namespace {

// The component's file name as the host reported it, in a heap block of our own.
class LibraryName {
 public:
  constexpr LibraryName() = default;
  ~LibraryName() { Set(nullptr); }
  void Set(const char* name) {
    if (text_ != nullptr) HeapFree(GetProcessHeap(), 0, text_);
    text_ = nullptr;
    if (name == nullptr) return;
    const int length = lstrlenA(name);
    text_ = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(length) + 1));
    if (text_ != nullptr) lstrcpynA(text_, name, length + 1);
  }
  const char* Get() const { return text_ != nullptr ? text_ : ""; }

 private:
  char* text_ = nullptr;
};

LibraryName gLibraryName;

constexpr unsigned kWholeText = ~0u;

// A static single instance: the count never changes and it is never deleted.
class ComponentVersion final : public fb2k::componentversion {
 public:
  constexpr ComponentVersion() = default;
  int FB2K_CALL service_release() override { return 1; }
  int FB2K_CALL service_add_ref() override { return 1; }
  fb2k::service_base* FB2K_CALL service_query(const fb2k::Guid& /*guid*/) override { return nullptr; }
  void FB2K_CALL get_file_name(fb2k::string_base& out) override { out.set_string(gLibraryName.Get(), kWholeText); }
  void FB2K_CALL get_component_name(fb2k::string_base& out) override {
    out.set_string("Quorvane decoder", kWholeText);
  }
  void FB2K_CALL get_component_version(fb2k::string_base& out) override { out.set_string(QV_VERSION, kWholeText); }
  void FB2K_CALL get_about_message(fb2k::string_base& out) override { out.set_string("", kWholeText); }
};

ComponentVersion gComponentVersion;

fb2k::service_base* FB2K_CALL CreateInputService(fb2k::service_factory_base* /*self*/) { return CreateInput(); }

fb2k::service_base* FB2K_CALL VersionService(fb2k::service_factory_base* /*self*/) { return &gComponentVersion; }

constexpr fb2k::service_factory_vtable kInputFactoryVtable = {CreateInputService};
constexpr fb2k::service_factory_vtable kVersionFactoryVtable = {VersionService};

// The list runs from the newest factory to the oldest, as registration at
// the front builds it; here it is built at compile time.
fb2k::service_factory_base gInputFactory = {&kInputFactoryVtable, nullptr, fb2k::kInputGuid};
fb2k::service_factory_base gVersionFactory = {&kVersionFactoryVtable, &gInputFactory, fb2k::kComponentVersionGuid};

class Client final : public fb2k::foobar2000_client {
 public:
  constexpr Client() = default;
  int FB2K_CALL get_version() override { return fb2k::kClientVersion; }
  fb2k::service_factory_base* FB2K_CALL get_service_list() override { return &gVersionFactory; }
  // Nothing is configured, so there is no blob to write or read.
  void FB2K_CALL get_config(fb2k::write_config_callback* /*out*/) override {}
  void FB2K_CALL set_config(const void* /*data*/, int /*size*/) override {}
  void FB2K_CALL reset_config() override {}
  void FB2K_CALL set_library_path(const char* /*path*/, const char* name) override { gLibraryName.Set(name); }
  void FB2K_CALL services_init(bool /*available*/) override {}
};

Client gClient;

}  // namespace

QV_EXPORT fb2k::foobar2000_client* foobar2000_get_interface(fb2k::foobar2000_api* /*api*/, HINSTANCE /*instance*/) {
  return &gClient;
}

#if defined(_WIN32)
// No thread notifications: the component keeps no per-thread state.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
