#pragma once
// Each group of endpoints registers itself on the router.
#include "router.hpp"
#include "service.hpp"

namespace orv::backend {

// GET /ping, /maintenance, /config, /launcher/update, /news
void add_status_endpoints(Router& router, Service& service);
// POST /auth/register, /auth/login, /auth/confirm
void add_auth_endpoints(Router& router, Service& service);
// GET /notifications, POST /notifications/read
void add_notification_endpoints(Router& router, Service& service);
// GET /friends, POST /friends/request, /friends/accept, /friends/reject, /friends/remove
void add_friend_endpoints(Router& router, Service& service);
// POST /playtime, /achievements, GET /player/summary: a player's time and achievements
void add_progress_endpoints(Router& router, Service& service);
// POST /admin/config, /admin/maintenance, /admin/launcher-update, /admin/news,
// /admin/news/delete
void add_admin_endpoints(Router& router, Service& service);
// GET /files/<name>: the data folder's files/ (game archives)
void add_file_endpoints(Router& router, Service& service);

}  // namespace orv::backend
