// tavrin-webdemo --port N --web-root DIR [--start-path DIR] [--threads N]
// Serves the web layer's demo form; prints "listening on N" when ready.
#include "platform/web/Server.h"
#include "platform/web/demo/DemoForm.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

int main(int argc, char** argv) {
    tavrin::web::WebSettings settings;
    settings.port = 8090;
    settings.bindAddress = "127.0.0.1";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--port") settings.port = std::atoi(value.c_str());
        else if (key == "--web-root") settings.webRoot = value;
        else if (key == "--start-path") settings.startPath = value;
        else if (key == "--threads") settings.threads = std::atoi(value.c_str());
        else if (key == "--bind") settings.bindAddress = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }

    // Signals are taken by sigwait below, not by the request threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tavrin::web::WebServer server(settings, tavrin::webdemo::DemoHooks());
    if (!server.Start()) {
        std::fprintf(stderr, "cannot listen on port %d\n", settings.port);
        return 1;
    }
    std::printf("listening on %d\n", server.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    server.Stop();
    return 0;
}
