// How a host reads wherever the page shows one (the host list, port forwards, the file panes,
// the terminal, the assistant).

/** The heading of the hosts that belong to no group. */
export const NO_GROUP = 'Без группы';

/** "user@host:port", or the person's own device for a host found among their devices. */
export function addressLine(h: { username: string; hostname: string; port: number; origin?: string | null }): string {
  return h.origin === 'peer' ? `${h.username}@своё устройство` : `${h.username}@${h.hostname}:${h.port}`;
}
