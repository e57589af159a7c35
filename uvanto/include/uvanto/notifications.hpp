// Desktop notifications for pages: the page's Notification interface becomes the desktop's.
#pragma once

#include <memory>

#include "uvanto/service.hpp"

namespace uvanto {

// "notification": its page script replaces the page's Notification; a notification goes to the
// desktop's notification server from a worker thread, and is dropped when there is none.
std::unique_ptr<Service> make_notification_service();

}  // namespace uvanto
