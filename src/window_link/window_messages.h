#pragma once
// What crosses between the program and its window process, one JSON object
// per line ("type" names the message).
//
// To the window process:
//   hello        {dist, openTool, window}  first, once: where the page's files are
//                                          and the tool that opens links (read by the
//                                          test build only), which window this is
//                                          (1 for the first since the start)
//   script       {script}                  an answer (or event) to evaluate in the page
//   reveal       {}                        the page said pageReady
//   present      {}                        bring the window forward
//   close        {}                        close it as the user does
//   clearStorage {id}                      remove the page's local and session storage
// From the window process:
//   message      {handler, body, mainFrame, url, origin, unserializableId}
//                                          a page message with the facts of its frame,
//                                          as WebKit gave them; judged by the program
//   closed       {hidden}                  the user closed the window: hidden (the
//                                          process ends next) or minimised
//   storageCleared {id, ok}                the answer to clearStorage
namespace omra::window_link {

inline constexpr const char* kHello = "hello";
inline constexpr const char* kScript = "script";
inline constexpr const char* kReveal = "reveal";
inline constexpr const char* kPresent = "present";
inline constexpr const char* kClose = "close";
inline constexpr const char* kClearStorage = "clearStorage";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kClosed = "closed";
inline constexpr const char* kStorageCleared = "storageCleared";

// The descriptor the window process finds its end of the link on.
inline constexpr int kLinkDescriptor = 3;

}  // namespace omra::window_link
