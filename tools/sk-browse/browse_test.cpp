#include "tools/sk-browse/browse.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tools/sk-account-service/service.h"

namespace sk::browse {
namespace {

// A redirect listener as the sign-in opens one: it reads the request line alone, answers
// one page and closes, leaving the headers unread.
class LineListener {
 public:
  LineListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LineListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string line() const { return line_; }

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char ch = 0;
    while (::read(c, &ch, 1) == 1 && ch != '\n') {
      if (ch != '\r') line_ += ch;
    }
    std::string page = "<!doctype html><title>Signed in</title><body><main><h1>Signed in</h1><p>You can close this tab.</p></main>";
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    ::write(c, reply.data(), reply.size());
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::string line_;
  std::thread thread_;
};

TEST(Browse, FollowsTheAuthorisationRedirectToTheListener) {
  auto service = account_service::Service::start({});
  ASSERT_TRUE(service) << service.error().to_string();
  LineListener listener;
  account_service::ServiceConfig cfg;
  std::string url = (*service)->url() + "/o/oauth2/v2/auth?client_id=" + cfg.client_id +
                    "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(listener.port()) +
                    "&response_type=code&scope=openid%20email%20profile"
                    "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
                    "&state=a%2Bb%2Fc&prompt=select_account";
  auto page = browse(url);
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->title, "Signed in");
  EXPECT_EQ(page->text, "You can close this tab.");
  EXPECT_TRUE(page->url.starts_with("http://127.0.0.1:" + std::to_string(listener.port()))) << page->url;
  // The query arrives as the service encoded it: nothing decoded on the way.
  EXPECT_TRUE(listener.line().starts_with("GET /?state=a%2Bb%2Fc&code=4%2F")) << listener.line();
  EXPECT_NE(listener.line().find("&scope=openid%20email%20profile HTTP/1.1"), std::string::npos) << listener.line();
}

TEST(Browse, VisitsOnlyLoopbackAddresses) {
  for (const char* url : {"http://192.0.2.1/", "https://example.com/", "http://127.0.0.1.example.com/",
                          "ftp://127.0.0.1/", "http://user@127.0.0.1/", "127.0.0.1:80/"}) {
    auto page = browse(url);
    EXPECT_FALSE(page) << url;
  }
}

TEST(Browse, AnErrorPageIsReadButNotFollowed) {
  auto service = account_service::Service::start({});
  ASSERT_TRUE(service);
  auto page = browse((*service)->url() + "/o/oauth2/v2/auth?client_id=nobody");
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(page->status, 400);
  EXPECT_EQ(page->title, "Error 400");
}

}  // namespace
}  // namespace sk::browse
