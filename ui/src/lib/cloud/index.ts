// The cloud providers the page offers profiles for. A provider is one record in a file of
// its own beside this one and one line in the list below; the profiles, the hosts and the
// frame read the record and name no provider themselves.
import { timeweb } from './timeweb';

export type { CloudProvider } from './provider';

/** In the order of their cards in "Новый профиль". */
export const CLOUD_PROVIDERS = [timeweb] as const;

/** A profile kind fed by a cloud account. */
export type CloudKind = (typeof CLOUD_PROVIDERS)[number]['kind'];

/** A provider of the list, its kind one of CloudKind. */
export type ListedProvider = (typeof CLOUD_PROVIDERS)[number];

/** The provider behind a profile kind or a host's origin; none for the other kinds. */
export function cloudProvider(kind: string | null | undefined): ListedProvider | undefined {
  return CLOUD_PROVIDERS.find((p) => p.kind === kind);
}
