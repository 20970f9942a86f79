#include "platform/windows/shell/opener_win32.h"

// Before windows.h: it brings asio, which wants winsock2.h first.
#include "platform/windows/base/helpers.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <thread>

#include "core/sys/opening.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {

namespace {

// COM for the calling thread while the object lives; ShellExecute asks for it.
class ComApartment {
 public:
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

Error com_error(std::string_view context, HRESULT hr) {
  return hresult_error(context, system_message(static_cast<DWORD>(hr)));
}

Status shell_open(const std::string& target) {
  ComApartment com;
  const std::wstring w = wide_of(target);
  const auto r = reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return launch_result(r);
}

}  // namespace

Status show_in_explorer(std::string_view path) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return last_error("finding the Windows folder");
  auto start = explorer_command(utf8_of(std::wstring_view(dir, n)), path);
  if (!start) return std::move(start).error();
  const std::wstring program = wide_of(start->program);
  // The argument goes as it stands: Explorer reads "/select," itself.
  std::wstring line = wide_of(quote_argument(start->program) + " " + start->parameters);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return Error(system_message(GetLastError()));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Result<void> ShellOpener::open_folder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide_of(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Error::format("{} is not a folder", path);
  }
  return shell_open(path);
}

Result<void> ShellOpener::open_web(const std::string& url) {
  SK_CHECK(sys::refuse_non_web(url));
  return shell_open(url);
}

Result<void> ShellOpener::show_file(const std::string& path) { return show_in_explorer(path); }

Result<std::vector<std::string>> DialogPicker::pick_files(const std::string& title) {
  Result<std::vector<std::string>> out{std::vector<std::string>{}};
  std::thread([&] {
    ComApartment com;
    if (FAILED(com.result())) {
      out = com_error("starting COM for the file dialog", com.result());
      return;
    }
    IFileOpenDialog* dialog = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog));
    if (FAILED(hr)) {
      out = com_error("making the file dialog", hr);
      return;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_ALLOWMULTISELECT | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST |
                       FOS_PATHMUSTEXIST);
    dialog->SetTitle(wide_of(title).c_str());
    hr = dialog->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
      dialog->Release();
      return;
    }
    IShellItemArray* items = nullptr;
    if (FAILED(hr) || FAILED(hr = dialog->GetResults(&items))) {
      dialog->Release();
      out = com_error("showing the file dialog", hr);
      return;
    }
    DWORD count = 0;
    items->GetCount(&count);
    std::vector<std::string> paths;
    for (DWORD i = 0; i < count; ++i) {
      IShellItem* item = nullptr;
      if (FAILED(items->GetItemAt(i, &item))) continue;
      wchar_t* name = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name) {
        paths.push_back(utf8_of(name));
        CoTaskMemFree(name);
      }
      item->Release();
    }
    items->Release();
    dialog->Release();
    out = std::move(paths);
  }).join();
  return out;
}

}  // namespace sk::windows
