// Each cross-built library the Windows build gains, linked static as the program will link it, doing
// the part of its work the program relies on.
#include <curl/curl.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <zip.h>
// The test keeps gtest's main; SDL must not rename it.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

TEST(WindowsLibs, CurlSpeaksHttpsThroughGnutlsWithZlib) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->ssl_version, nullptr);
  EXPECT_NE(std::string_view(v->ssl_version).find("GnuTLS"), std::string_view::npos) << v->ssl_version;
  EXPECT_NE(v->features & CURL_VERSION_SSL, 0);
  EXPECT_NE(v->features & CURL_VERSION_LIBZ, 0);
  EXPECT_NE(v->libz_version, nullptr);
  bool https = false;
  for (const char* const* p = v->protocols; *p != nullptr; ++p) https = https || std::strcmp(*p, "https") == 0;
  EXPECT_TRUE(https);
  curl_global_cleanup();
}

TEST(WindowsLibs, GnutlsTrustsTheSystemStoreAndNgtcp2TakesItsSessions) {
  // Without a CA file, curl's HTTPS rests on GnuTLS reading the Windows certificate store.
  gnutls_certificate_credentials_t creds = nullptr;
  ASSERT_EQ(gnutls_certificate_allocate_credentials(&creds), GNUTLS_E_SUCCESS);
  EXPECT_GE(gnutls_certificate_set_x509_system_trust(creds), 0);
  gnutls_certificate_free_credentials(creds);
  // GnuTLS's allocators are variables: with a static archive they must not be DLL imports.
  void* block = gnutls_malloc(16);
  EXPECT_NE(block, nullptr);
  gnutls_free(block);

  const ngtcp2_info* info = ngtcp2_version(0);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->version_str, NGTCP2_VERSION);
  gnutls_session_t session = nullptr;
  ASSERT_EQ(gnutls_init(&session, GNUTLS_CLIENT), GNUTLS_E_SUCCESS);
  EXPECT_EQ(ngtcp2_crypto_gnutls_configure_client_session(session), 0);
  gnutls_deinit(session);
}

TEST(WindowsLibs, ZipDeflatesAnEntryInMemoryAndReadsItBack) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "a line that repeats itself\n";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  ASSERT_NE(buffer, nullptr);
  zip_source_keep(buffer);
  zip_t* out = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  ASSERT_NE(out, nullptr) << zip_error_strerror(&err);
  zip_source_t* part = zip_source_buffer(out, text.data(), text.size(), 0);
  ASSERT_NE(part, nullptr);
  const zip_int64_t index = zip_file_add(out, "notes/a.txt", part, ZIP_FL_ENC_UTF_8);
  ASSERT_GE(index, 0);
  ASSERT_EQ(zip_set_file_compression(out, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0), 0);
  ASSERT_EQ(zip_close(out), 0);

  zip_source_keep(buffer);
  zip_t* in = zip_open_from_source(buffer, ZIP_RDONLY, &err);
  ASSERT_NE(in, nullptr) << zip_error_strerror(&err);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(in, 0, 0, &st), 0);
  EXPECT_STREQ(st.name, "notes/a.txt");
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  EXPECT_EQ(st.size, text.size());
  EXPECT_LT(st.comp_size, st.size / 4);
  zip_file_t* f = zip_fopen_index(in, 0, 0);
  ASSERT_NE(f, nullptr);
  std::string back(text.size() + 1, '\0');
  EXPECT_EQ(zip_fread(f, back.data(), back.size()), static_cast<zip_int64_t>(text.size()));
  back.resize(text.size());
  EXPECT_EQ(back, text);
  zip_fclose(f);
  zip_close(in);
  zip_source_free(buffer);
}

TEST(WindowsLibs, SdlHasItsWindowsBackEnds) {
  EXPECT_STREQ(SDL_GetPlatform(), "Windows");
  SDL_version linked;
  SDL_GetVersion(&linked);
  EXPECT_EQ(linked.major, SDL_MAJOR_VERSION);
  EXPECT_EQ(linked.minor, SDL_MINOR_VERSION);
  bool windows_video = false;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i)
    windows_video = windows_video || std::strcmp(SDL_GetVideoDriver(i), "windows") == 0;
  EXPECT_TRUE(windows_video);
  SDL_SetMainReady();
  ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_Quit();
}

TEST(WindowsLibs, ImguiBuildsItsFontAtlasAndAFrameWithBothBackEndsLinked) {
  // The window's two back ends are in the archive (taking their addresses links them).
  EXPECT_NE(reinterpret_cast<void*>(&ImGui_ImplSDL2_InitForOpenGL), nullptr);
  EXPECT_NE(reinterpret_cast<void*>(&ImGui_ImplOpenGL3_Init), nullptr);
  EXPECT_STREQ(ImGui::GetVersion(), IMGUI_VERSION);

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ASSERT_NE(pixels, nullptr);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  int lit = 0;
  for (int i = 0; i < width * height; ++i) lit += pixels[4 * i + 3] != 0;
  EXPECT_GT(lit, 0);
  io.DisplaySize = ImVec2(640, 480);
  // A new window sizes itself unseen in its first frame: the second one draws it.
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ImGui::Begin("Check");
    ImGui::TextUnformatted("Skerrivale");
    ImGui::End();
    ImGui::Render();
  }
  const ImDrawData* draw = ImGui::GetDrawData();
  ASSERT_NE(draw, nullptr);
  EXPECT_GT(draw->TotalVtxCount, 0);
  ImGui::DestroyContext();
}

}  // namespace
