#pragma once
// The client libraries of the kit (the rich-text editor plug-in and the
// upload panel), registered once at process start so every page loads them.
namespace tavrin::kit {

void RegisterKitClientLibraries();

}  // namespace tavrin::kit
