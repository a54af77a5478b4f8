#include "backend_app.hpp"

#include <filesystem>

#include "credentials.hpp"
#include "demo_catalogue.hpp"
#include "endpoints/endpoints.hpp"
#include "schema.hpp"

namespace orv::backend {

std::string base_url_for(const std::string& host, std::uint16_t port) {
    std::string shown = host;
    if (shown.empty() || shown == "0.0.0.0") shown = "127.0.0.1";
    else if (shown == "::") shown = "::1";
    if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
    return "http://" + shown + ":" + std::to_string(port);
}

BackendApp::BackendApp(Settings settings)
    : settings_(std::move(settings)),
      server_([this](const Request& r) { return handle(r); }, settings_.max_body_bytes) {
    init_credentials();
    std::filesystem::create_directories(settings_.data_dir / "files");
    db_ = std::make_unique<Database>(settings_.data_dir / "orv-backend.sqlite3");
    first_start_ = migrate_schema(*db_);
    mailer_ = make_mailer(settings_);
}

BackendApp::~BackendApp() { stop(); }

std::string BackendApp::start() {
    std::uint16_t port = server_.bind(settings_.listen_host, settings_.listen_port);
    std::string url = base_url_for(settings_.listen_host, port);
    std::string public_url = settings_.public_url.empty() ? url : settings_.public_url;
    while (!public_url.empty() && public_url.back() == '/') public_url.pop_back();

    prepare_demo_data(*db_, settings_, public_url, first_start_);
    service_ = std::make_unique<Service>(Service{*db_, settings_, *mailer_, public_url});
    add_status_endpoints(router_, *service_);
    add_auth_endpoints(router_, *service_);
    add_notification_endpoints(router_, *service_);
    add_friend_endpoints(router_, *service_);
    add_admin_endpoints(router_, *service_);
    add_file_endpoints(router_, *service_);
    server_.serve();
    return url;
}

void BackendApp::stop() { server_.stop(); }

Response BackendApp::handle(const Request& request) {
    try {
        Transaction tx(*db_);
        Response reply = router_.dispatch(request);
        tx.commit();
        return reply;
    } catch (const ApiError& refused) {
        return Response::error(refused.status(), refused.what());
    }
}

}  // namespace orv::backend
