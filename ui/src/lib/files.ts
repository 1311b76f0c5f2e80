import { desktopBridge } from '../rpc/bridge';

/** Saves a text under a file name: inside the desktop window through the native save dialog
 *  and the program's `save_file` command, in a browser as a download. Resolves to false when
 *  the user cancelled; a failure of the command rejects with its message. */
export async function saveTextFile(name: string, text: string): Promise<boolean> {
  const bridge = desktopBridge();
  if (bridge) {
    const dot = name.lastIndexOf('.');
    const ext = dot >= 0 ? name.slice(dot + 1) : '';
    const path = await bridge.saveDialog({
      defaultPath: name,
      filters: ext ? [{ name: ext.toUpperCase(), extensions: [ext] }] : [],
    });
    if (!path) return false;
    await bridge.invoke('save_file', { path, content: text });
    return true;
  }
  const blob = new Blob([text], { type: 'application/octet-stream' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return true;
}

/** Decodes a chosen file's bytes: UTF-16LE when they start with FF FE, else UTF-8. */
export function decodeFileText(bytes: Uint8Array): string {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) {
    return new TextDecoder('utf-16le').decode(bytes.subarray(2));
  }
  return new TextDecoder('utf-8').decode(bytes);
}

export async function readFileText(file: Blob): Promise<string> {
  return decodeFileText(new Uint8Array(await file.arrayBuffer()));
}
