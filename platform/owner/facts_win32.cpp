// The facts a report carries on Windows: the build from the registry, how this
// copy was installed, the firewall rule through netsh, the graphics adapters from
// DXGI and the hardware encoders from Media Foundation. What cannot be found out
// is left out.

#include <windows.h>
#include <dxgi.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <objbase.h>

#include <algorithm>

#include "platform/api/diagnostics.h"
#include "core/sys/own_program.h"
#include "core/sys/wide.h"

namespace sk::platform {

namespace {

constexpr const wchar_t* kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string utf8_of(const wchar_t* text, std::size_t units) {
  return windows::from_wide(std::u16string(text, text + units));
}

std::wstring wide_of(std::string_view text) {
  const std::u16string w = windows::to_wide(text);
  return std::wstring(w.begin(), w.end());
}

std::optional<std::uint32_t> current_version_dword(const wchar_t* name) {
  DWORD v = 0, size = sizeof v;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return v;
}

// One REG_SZ value of the key, at most 256 units; none on any failure.
std::optional<std::string> read_current_version_text(std::string_view name) {
  wchar_t buf[256]{};
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, wide_of(name).c_str(), RRF_RT_REG_SZ, nullptr, buf, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  const std::size_t units = std::min<std::size_t>(size < 2 ? 0 : size / 2 - 1, 256);
  return utf8_of(buf, units);
}

std::optional<std::string> own_program_path() {
  const auto exe = windows::own_program_path();
  if (!exe) return std::nullopt;
  const std::wstring& w = exe->native();
  return utf8_of(w.data(), w.size());
}

// netsh's exit code, or none when it cannot be started.
std::optional<DWORD> run_quietly(const ProgramStart& start) {
  std::string line = "\"" + start.program + "\"";
  for (const auto& a : start.arguments) line += " " + a;
  std::wstring cmd = wide_of(line);
  const std::wstring program = wide_of(start.program);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return std::nullopt;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = nul;
  si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &si, &pi);
  ::CloseHandle(nul);
  if (!started) return std::nullopt;
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  const BOOL read = ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  if (!read) return std::nullopt;
  return code;
}

void add_adapters(Facts& facts) {
  IDXGIFactory1* factory = nullptr;
  if (FAILED(::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))) || !factory) return;
  for (UINT i = 0;; ++i) {
    IDXGIAdapter1* adapter = nullptr;
    if (FAILED(factory->EnumAdapters1(i, &adapter)) || !adapter) break;
    DXGI_ADAPTER_DESC1 desc{};
    if (SUCCEEDED(adapter->GetDesc1(&desc))) {
      const std::size_t units = std::find(desc.Description, desc.Description + 128, L'\0') - desc.Description;
      LARGE_INTEGER version{};
      std::optional<std::uint64_t> driver;
      if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version)))
        driver = static_cast<std::uint64_t>(version.QuadPart);
      facts.emplace_back("adapter", adapter_text(utf8_of(desc.Description, units), driver,
                                                 (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0));
    }
    adapter->Release();
  }
  factory->Release();
}

void add_encoders(Facts& facts) {
  const std::pair<const char*, GUID> codecs[] = {{"H.264", MFVideoFormat_H264}, {"H.265", MFVideoFormat_HEVC}};
  for (const auto& [codec, subtype] : codecs) {
    MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, subtype};
    IMFActivate** found = nullptr;
    UINT32 count = 0;
    if (FAILED(::MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, nullptr,
                           &output, &found, &count)))
      continue;
    for (UINT32 i = 0; i < count; ++i) {
      LPWSTR name = nullptr;
      UINT32 units = 0;
      if (SUCCEEDED(found[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &units)) && name) {
        facts.emplace_back("hardware_encoder", encoder_text(codec, utf8_of(name, units)));
        ::CoTaskMemFree(name);
      }
      found[i]->Release();
    }
    ::CoTaskMemFree(found);
  }
}

}  // namespace

Facts platform_diagnostics() {
  (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Facts facts;
  if (auto build = read_current_version_text("CurrentBuild")) {
    facts.emplace_back("windows_build", windows_build_text(*build, current_version_dword(L"UBR")));
  }
  if (auto release = read_current_version_text("DisplayVersion")) facts.emplace_back("windows_release", *release);
  facts.emplace_back("installed", install_kind(own_program_path(), windows_install_places()));
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    if (auto code = run_quietly(firewall_rule_query(utf8_of(system, n))))
      facts.emplace_back("firewall_rule", std::string(firewall_rule_text(*code)));
  }
  add_adapters(facts);
  add_encoders(facts);
  return facts;
}

}  // namespace sk::platform
