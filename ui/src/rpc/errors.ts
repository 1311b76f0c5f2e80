/** A failed call: `code` is the core's "auth_failed" or "error", or "disconnected" for the
 *  client's own failures; `message` is shown to the user unchanged. */
export class RpcError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = 'RpcError';
    this.code = code;
  }
}

export const NOT_CONNECTED = 'Нет соединения с ядром';
export const CONNECTION_LOST = 'Соединение с ядром потеряно';
