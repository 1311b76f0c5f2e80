// Every /rpc method the page calls, with its parameters and its result. `rpc.call` takes
// its name and parameters from here, so a call with an unknown name or parameters of the
// wrong shape does not compile.
//
// Each feature declares the methods it owns in its own `methods.ts`, adding them to
// `Methods` below (`declare module '../rpc/methods' { export interface Methods { … } }`, where
// the shapes exported here, such as `None`, `Done`, `Id` and `Session`, are in scope), so this
// folder names no feature and a feature's methods move with it. Here stay the methods
// of the shared layer (signing in, the shells the app closes) and those several features call
// on the shared records.
//
// The core's method table is the one list of methods; a test of the core
// (tests/engine/ui_methods_test.cpp) reads every `.ts` and `.tsx` file under ui/src and fails
// for a name in a `Methods` block that the core has no row for, or for one declared twice. It
// reads the files simply, so keep this shape:
//   - `export interface Methods {` opens a block, and its matching `}` closes it;
//   - each method is one quoted key directly inside it: `'family.name': { params: …; result: … };`
//     (quotes and braces further in, and comments, are skipped).
// `NotInCore` lists, in the same shape, the methods the page already calls that the core does
// not have yet (they answer "неизвестный метод"). The same test fails once the core has a row
// for one of them: the name then moves up into `Methods`.

import type { Host, ProxyEntry } from './records';
import type { User } from '../store/types';

/** A method without parameters leaves them out of the request. */
export type None = undefined;

/** The answer of a method whose result the page does not read. */
export type Done = unknown;

export type Id = { id: string };
export type Session = { sessionId: string };
/** `code`: the one-time code once the account's second factor is confirmed; `word`: the
 *  registration word that a core without a token asks for before its first account. */
type Login = { username: string; password: string; code?: string; word?: string };

export interface Methods {
  // Signing in: the gate and the app store.
  'auth.status': { params: None; result: { initialized?: boolean; user?: User | null } };
  'auth.resume': { params: { token: string }; result: { user: User } };
  'auth.login': { params: Login; result: { token: string; user: User } };
  'auth.bootstrap': { params: Login; result: { token: string; user: User } };
  // The app store closes a tab's shell and asks whether this machine has a local side.
  'shell.close': { params: Session; result: Done };
  'local.available': { params: None; result: { available?: boolean; os?: string } };
  // The shared records (records.ts), which several features read.
  'hosts.list': { params: None; result: Host[] };
  'proxy.list': { params: None; result: ProxyEntry[] };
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
