// Kept-alive connections: the service keeps a connection open for the next request, and
// when idle ones hold every worker, a new client is served at once (the idlest kept
// connection is closed) instead of after the keep-alive time; the client whose
// connection was closed carries on over a new one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "mailservice/mail_service.h"
#include "tests/support/local_service.h"
#include "webmail/http_transport.h"

namespace kestro::testing {
namespace {

std::string statusUrl(const LocalService& service) {
  const std::string& mail = service.endpoints().mailUrl;
  return mail.substr(0, mail.find('/', mail.find("://") + 3)) + mailservice::CONNECTION_STATUS_PATH;
}

TEST(KeepAlive, IdleConnectionsHoldingEveryWorkerGiveWayToANewClient) {
  LocalServiceOptions options;
  options.extraArgs = {"--max-workers", "4", "--keep-alive", "60"};
  LocalService service(options);
  TransportSettings settings;
  settings.caFile = service.endpoints().caFile;
  settings.idleReuse = std::chrono::seconds(60);
  // Far below the keep-alive time: a client left waiting for a worker fails.
  settings.connectTimeout = std::chrono::milliseconds(8000);
  HttpRequest status;
  status.url = statusUrl(service);

  std::vector<std::unique_ptr<HttpTransport>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<HttpTransport>(settings));
    ASSERT_EQ(idle.back()->perform(status).status, 200);
  }
  HttpTransport late(settings);
  const HttpResponse answer = late.perform(status);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("\"opened\":5"), std::string::npos) << answer.body;

  // The first client's connection was the idlest and was closed; its next request goes
  // out on a new connection.
  EXPECT_EQ(idle.front()->perform(status).status, 200);
  EXPECT_EQ(idle.front()->connectionsOpened(), 2u);
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_EQ(idle[i]->connectionsOpened(), 1u);
}

}  // namespace
}  // namespace kestro::testing
