// Every /rpc method the page calls, with its parameters and its result. `rpc.call` takes
// its name and parameters from here, so a call with an unknown name or parameters of the
// wrong shape does not compile.
//
// The core's method table is the one list of methods; a test of the core
// (tests/engine/ui_methods_test.cpp) reads this file and fails for a name in `Methods` that
// the core has no row for. It reads the file simply, so keep this shape:
//   - `export interface Methods {` opens the block, and its matching `}` closes it;
//   - each method is one quoted key directly inside it: `'family.name': { params: …; result: … };`
//     (quotes and braces further in, and comments, are skipped).
// `NotInCore` lists, in the same shape, the methods the page already calls that the core does
// not have yet (they answer "неизвестный метод"). The same test fails once the core has a row
// for one of them: the name then moves up into `Methods`.

import type { Host, HostGroup, ProxyEntry } from './records';
import type { HostInput } from '../hosts/model';
import type { Profile } from '../profiles/types';
import type { Snippet } from '../snippets/types';
import type { SnippetInput } from '../snippets/model';
import type { User } from '../store/types';
import type { HistoryEntry, RemoteHistoryEntry } from '../terminal/history';
import type { ConnectParams, Enrolment, PeersFound, ServerProfileParams, ServerStatus, SyncStatus } from '../sync/types';
import type { NetRule, NetRuleInput, Proxy, ProxyInput, SysConfig, TunnelState } from '../network/types';
import type { ForwardInput, ForwardRule } from '../ports/model';
import type { ExistsAnswer, Listing, Place, RememberedTransfer, TransferEnd, TransferMove } from '../files/types';

/** A method without parameters leaves them out of the request. */
type None = undefined;

/** The answer of a method whose result the page does not read. */
type Done = unknown;

type Id = { id: string };
type Session = { sessionId: string };
/** `code`: the one-time code once the account's second factor is confirmed; `word`: the
 *  registration word that a core without a token asks for before its first account. */
type Login = { username: string; password: string; code?: string; word?: string };

export interface Methods {
  'auth.status': { params: None; result: { initialized?: boolean; user?: User | null } };
  'auth.resume': { params: { token: string }; result: { user: User } };
  'auth.login': { params: Login; result: { token: string; user: User } };
  'auth.bootstrap': { params: Login; result: { token: string; user: User } };

  'profiles.list': { params: None; result: { current?: string; profiles?: Profile[] } };
  'profiles.use': { params: Id; result: Done };
  'profiles.create': { params: { kind: Profile['kind']; title: string; token?: string }; result: Profile };
  'profiles.rename': { params: Id & { title: string }; result: Profile };
  'profiles.delete': { params: Id; result: Done };
  'profiles.sync': { params: Id; result: Done };
  'server.peers': { params: None; result: PeersFound };
  'profiles.serverConnect': { params: ServerProfileParams; result: Profile | Enrolment };
  'server.status': { params: None; result: ServerStatus };
  'server.connect': { params: ConnectParams; result: { url: string; username: string } | (Enrolment & { url: string; username: string }) };
  'server.forget': { params: None; result: Done };
  'server.publish': { params: { on: boolean; name?: string }; result: ServerStatus };
  'sync.status': { params: None; result: SyncStatus };
  'sync.setPassphrase': { params: { passphrase: string }; result: { hasPassphrase: boolean } };
  'sync.setAuto': { params: { on: boolean }; result: { autoSync: boolean } };
  'sync.now': { params: None; result: { applied: number; total: number } };
  'sync.push': { params: None; result: { total: number } };
  'sync.pull': { params: None; result: { applied: number } };

  'hosts.list': { params: None; result: Host[] };
  'hosts.create': { params: HostInput; result: Host };
  'hosts.update': { params: Id & HostInput; result: Host };
  'hosts.delete': { params: Id; result: Done };
  'hosts.reveal': { params: Id; result: { password?: string | null; passphrase?: string | null } };
  'groups.list': { params: None; result: HostGroup[] };
  'groups.save': { params: HostGroup; result: HostGroup };
  'groups.delete': { params: { name: string }; result: Done };

  'snippets.list': { params: None; result: Snippet[] };
  'snippets.create': { params: SnippetInput; result: Snippet };
  'snippets.update': { params: Id & SnippetInput; result: Snippet };
  'snippets.delete': { params: Id; result: Done };

  'shell.open': {
    params: { hostId?: string; cols: number; rows: number; traceId?: string; username?: string; password?: string };
    result: { sessionId: string };
  };
  /** `data` is the base64 text of the bytes to type. */
  'shell.input': { params: Session & { data: string }; result: Done };
  'shell.resize': { params: Session & { cols: number; rows: number }; result: Done };
  /** The widget has parsed `bytes` more bytes of the shell's output. */
  'shell.ack': { params: Session & { bytes: number }; result: Done };
  'shell.close': { params: Session; result: Done };

  'history.list': { params: { hostId?: string; query?: string; limit?: number }; result: HistoryEntry[] };
  'history.record': { params: Session & { command: string }; result: Done };
  'history.remote': { params: Session & { limit?: number }; result: RemoteHistoryEntry[] };

  'home.defaults': { params: None; result: { servers?: string | null; local?: string | null } };
  /** A null path forgets the folder. */
  'home.set': { params: { hostId?: string; path?: string | null; global?: boolean }; result: Done };
  'local.available': { params: None; result: { available?: boolean; os?: string } };
  'logs.read': { params: None; result: { text: string; path: string } };
  'logs.clear': { params: None; result: Done };
  'proxy.list': { params: None; result: ProxyEntry[] };

  'forwards.list': { params: None; result: ForwardRule[] };
  'forwards.save': { params: ForwardInput; result: ForwardRule };
  'forwards.start': { params: Id; result: ForwardRule };
  'forwards.stop': { params: Id; result: ForwardRule };
  'forwards.delete': { params: Id; result: Done };

  'sftp.open': { params: { hostId: string; username?: string; password?: string }; result: { sessionId: string; home: string } };
  'sftp.close': { params: Session; result: Done };
  'sftp.list': { params: Session & { path: string }; result: Listing };
  'sftp.readFile': { params: Session & { path: string }; result: { text: string } };
  'sftp.readImage': { params: Session & { path: string }; result: { dataUrl: string } };
  'sftp.writeFile': { params: Session & { path: string; text: string }; result: Done };
  'sftp.mkdir': { params: Session & { path: string }; result: Done };
  'sftp.touch': { params: Session & { path: string }; result: Done };
  'sftp.rename': { params: Session & { from: string; to: string }; result: Done };
  'sftp.remove': { params: Session & { path: string; recursive: boolean }; result: Done };
  'sftp.chmod': { params: Session & { path: string; mode: number }; result: Done };
  'sftp.probe': { params: Session & { paths: string[] }; result: { paths: string[] } };
  'local.home': { params: None; result: { path: string } };
  'local.roots': { params: None; result: { roots: string[] } };
  'local.list': { params: { path: string }; result: Listing };
  'local.readFile': { params: { path: string }; result: { text: string } };
  'local.readImage': { params: { path: string }; result: { dataUrl: string } };
  'local.writeFile': { params: { path: string; text: string }; result: Done };
  'local.mkdir': { params: { path: string }; result: Done };
  'local.touch': { params: { path: string }; result: Done };
  'local.rename': { params: { from: string; to: string }; result: Done };
  'local.remove': { params: { path: string; recursive: boolean }; result: Done };
  'places.list': { params: { hostId?: string; limit?: number }; result: Place[] };
  'places.visit': { params: { hostId?: string; path: string }; result: Done };
  'places.forget': { params: { hostId?: string; path: string }; result: Done };
  'home.get': { params: { hostId?: string }; result: { path?: string | null; own?: string | null; any?: string | null } };
  'home.visit': { params: { hostId?: string; path: string }; result: Done };
  'transfers.list': { params: { limit?: number }; result: RememberedTransfer[] };
  'transfers.note': { params: TransferMove; result: RememberedTransfer };
  'transfers.forget': { params: Id; result: Done };
  'transfer.exists': { params: TransferEnd; result: ExistsAnswer };
  'transfer.start': { params: { from: TransferEnd; to: TransferEnd }; result: { transferId: string } };
  'transfer.cancel': { params: { transferId: string }; result: Done };

  'profiles.probe': { params: { token: string }; result: { servers: number; ready: number; projects: number } };

  'assistant.config': { params: None; result: AssistantView };
  'assistant.save': { params: Partial<AssistantSave>; result: AssistantView };
  'assistant.models': { params: None; result: AssistantModel[] };
  'assistant.balance': { params: None; result: AssistantBalance };
  'assistant.check': { params: None; result: Done };
  'assistant.detectCli': { params: None; result: Record<'claude' | 'codex', { installed: boolean; authed: boolean }> };
  'assistant.history': { params: None; result: { prompts: string[] } };
  'assistant.remember': { params: { text: string }; result: Done };
  'assistant.ask': { params: { messages: { role: string; content: string }[]; model?: string }; result: { text: string; model?: string } };

  'exchange.parse': { params: { content: string }; result: ExchangeParsed };
  'exchange.import': { params: { batchId: string; indexes: number[] }; result: { created: number } };
  'exchange.export': { params: { format: ExchangeFormat; includeSecrets: boolean }; result: ExchangeExported };

  'proxyline.config': { params: None; result: { hasApiKey: boolean } };
  'proxyline.save': { params: { apiKey: string }; result: { hasApiKey: boolean } };
  'proxyline.balance': { params: None; result: { balance: number | null; balancePartner: number | null } };
  'proxyline.import': { params: None; result: ShopProxy[] };
  'proxy.save': { params: { id?: string; proxy: ProxyInput }; result: Proxy };
  'proxy.delete': { params: Id; result: Done };
  'proxy.check': { params: Id; result: { id: string; status: string } };
  'proxy.checkAll': { params: None; result: { id: string; status: string }[] };
  'net.list': { params: None; result: NetRule[] };
  'net.save': { params: { id?: string; rule: NetRuleInput }; result: NetRule };
  'net.delete': { params: Id; result: Done };
  'vless.add': { params: { link: string }; result: NetRule };
  'tunnel.start': { params: { id: string; system: boolean }; result: TunnelState | null };
  'tunnel.state': { params: None; result: TunnelState | null };
  'tunnel.stop': { params: None; result: Done };
  'proxy.services': { params: None; result: string[] };
  'proxy.get': { params: { name: string }; result: SysConfig };
  'proxy.set': { params: { name: string; config: SysConfig }; result: SysConfig };
}

export interface AssistantModel {
  id: string;
  name: string;
}
export interface AssistantView {
  provider?: string;
  hasApiKey?: boolean;
  hasManageKey?: boolean;
  hasProxyApiKey?: boolean;
  model?: string;
  mode?: string;
  reasoning?: boolean;
  historyLimit?: number;
  seeds?: AssistantModel[];
  proxyApiSeeds?: AssistantModel[];
}
export interface AssistantSave {
  provider: string;
  model: string;
  mode: string;
  reasoning: boolean;
  historyLimit: number;
  apiKey: string;
  manageKey: string;
  proxyapiKey: string;
}
export interface AssistantBalance {
  spent?: number | null;
  left?: number | null;
  granted?: number | null;
  source?: string;
  currency?: string;
}
export type ExchangeFormat = 'quorl' | 'filezilla' | 'sshconfig' | 'putty';
export interface ExchangeSkipped {
  name?: string | null;
  reason: string;
}
export interface ExchangePreview {
  index: number;
  name: string;
  hostname: string;
  port: number;
  username: string;
  protocol: string;
  group?: string | null;
  tags: string[];
  hasSecret: boolean;
}
export interface ExchangeParsed {
  batchId: string;
  format: ExchangeFormat;
  hosts: ExchangePreview[];
  skipped: ExchangeSkipped[];
}
export interface ExchangeExported {
  content: string;
  count: number;
  fileName: string;
  skipped: ExchangeSkipped[];
}
export interface ShopProxy {
  id: string;
  label: string;
  protocol: string;
  host: string;
  port: number;
  country?: string | null;
  expiresAt?: string | null;
  source?: string;
}

export interface NotInCore {
}

/** What the page may call. */
export type AllMethods = Methods & NotInCore;
export type MethodName = keyof AllMethods;

/** One method: its parameter record and its result. */
export interface MethodSpec {
  params: unknown;
  result: unknown;
}

/** A table of methods by name (the page's, or a test's own). */
export type MethodMap<M> = { [K in keyof M]: MethodSpec };

type SpecOf<M, K extends keyof M> = M[K] extends MethodSpec ? M[K] : never;

/** The parameters as arguments of a call: left out when the method takes none. */
export type ParamsArgs<P> = undefined extends P ? [params?: P] : [params: P];

/** A call over the table M: the name picks the parameter and result types. */
export type CallOf<M> = <K extends keyof M & string>(
  method: K,
  ...params: ParamsArgs<SpecOf<M, K>['params']>
) => Promise<SpecOf<M, K>['result']>;

/** A call of the page's methods, as the areas' actions take it. */
export type Call = CallOf<AllMethods>;

export type ParamsOf<K extends MethodName> = AllMethods[K]['params'];
export type ResultOf<K extends MethodName> = AllMethods[K]['result'];
