// Opens an address in the user's browser: through the native "openExternal"
// when the program offers it, otherwise as a new window, which the shell
// hands to the desktop as well.
import { callNative } from "./bridge";

export async function openExternal(url: string): Promise<void> {
  const answer = await callNative("openExternal", [url]);
  if (answer === false) window.open(url, "_blank", "noopener");
}
