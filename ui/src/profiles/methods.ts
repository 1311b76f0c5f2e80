// The profiles' methods: the list of profiles, switching between them and making one.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.
import type { Enrolment, ServerProfileParams } from '../rpc/records';
import type { Profile } from './types';

declare module '../rpc/methods' {
  export interface Methods {
    'profiles.list': { params: None; result: { current?: string; profiles?: Profile[] } };
    'profiles.use': { params: Id; result: Done };
    'profiles.create': { params: { kind: Profile['kind']; title: string; token?: string }; result: Profile };
    'profiles.rename': { params: Id & { title: string }; result: Profile };
    'profiles.delete': { params: Id; result: Done };
    'profiles.sync': { params: Id; result: Done };
    'profiles.serverConnect': { params: ServerProfileParams; result: Profile | Enrolment };
    'profiles.probe': { params: { token: string }; result: { servers: number; ready: number; projects: number } };
  }
}
