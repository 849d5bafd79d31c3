#pragma once
// The whole product's session flow on the shared screen fixture, with
// helpers to sign in through the test driver.
#include "kit/LumoUniPopupMenu.h"
#include "platform/web/Html.h"
#include "platform/web/TestDriver.h"
#include "server/App.h"
#include "shell/SignInThrottle.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "session/MainModule.h"
#include "tests/support/ScreenFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin::test {

inline constexpr const char* kAdminPassword = "初始Admin#1";
inline constexpr const char* kBrowserAddress = "10.1.2.3";

class ShellScreenTest : public ScreenTest {
protected:
    static void SetUpTestSuite() { RegisterAllFunctions(); }
    void SetUp() override {
        UseFolder(StartFolder(kAdminPassword));
        // Failed sign-ins of earlier tests hold no account or address.
        SignInThrottle::Instance().SetClock(nullptr);
        SignInThrottle::Instance().Clear();
    }

    static web::DriverOptions Browser() {
        web::DriverOptions o;
        o.remoteAddress = kBrowserAddress;
        return o;
    }

    static std::unique_ptr<web::TestDriver> Open(web::DriverOptions options = Browser()) {
        auto d = std::make_unique<web::TestDriver>(TavrinAppHooks(), std::move(options));
        d->Start();
        return d;
    }

    // Types the credentials and presses 登录.
    static void SignIn(web::TestDriver& d, const std::string& user, const std::string& password,
                       bool remember = false) {
        d.SetText("edtUserId", user);
        d.SetText("edtUserPass", password);
        d.SetChecked("chkRemenberPass", remember);
        d.Click("btnOK");
    }

    static std::unique_ptr<web::TestDriver> SignedIn(const std::string& user, const std::string& password,
                                                     web::DriverOptions options = Browser()) {
        auto d = Open(std::move(options));
        SignIn(*d, user, password);
        EXPECT_EQ(TopName(*d), "MainForm") << "sign-in of " << user << " failed";
        return d;
    }

    static std::string TopName(web::TestDriver& d) {
        web::Form* top = d.TopForm();
        return top ? top->Name() : std::string();
    }

    // Chooses an item of a popup menu, as the browser reports it.
    static void MenuClick(web::TestDriver& d, const std::string& menu, const std::string& item) {
        auto& popup = d.Get<kit::TLumoUniPopupMenu>(menu);
        kit::TMenuItem* entry = popup.Items().Find(item);
        ASSERT_TRUE(entry) << item;
        d.Send(popup.ClientId(), "menuclick", {{"item", entry->ClientName()}});
    }

    static TUniMainModule& Module(web::TestDriver& d) { return *d.GetSession().Data<TUniMainModule>(); }

    // The cookies the driver's browser holds after its answers (later
    // Set-Cookie lines win), starting from what it was given.
    static std::map<std::string, std::string> CookieJar(web::TestDriver& d,
                                                        std::map<std::string, std::string> jar = {}) {
        for (const std::string& line : d.SetCookies()) {
            const size_t eq = line.find('=');
            const size_t end = line.find(';');
            jar[line.substr(0, eq)] = web::PercentDecode(line.substr(eq + 1, end - eq - 1));
        }
        return jar;
    }

    // The last Set-Cookie line for a cookie, "" when none was sent.
    static std::string SetCookieLine(web::TestDriver& d, const std::string& name) {
        std::string found;
        for (const std::string& line : d.SetCookies())
            if (line.rfind(name + "=", 0) == 0) found = line;
        return found;
    }
};

}  // namespace tavrin::test
