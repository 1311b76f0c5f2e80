import { describe, expect, it } from 'vitest';
import { chooseProvider, type PageSite } from './provider';

const site = (s: Partial<PageSite>): PageSite => ({ desktop: false, local: undefined, protocol: 'http:', host: 'h:8080', ...s });

describe('choosing the core', () => {
  it.each<[string, PageSite, ReturnType<typeof chooseProvider>]>([
    ['desktop window with its start script', site({ desktop: true, local: { port: 41234, token: 'abc' } }),
      { kind: 'local', url: 'ws://127.0.0.1:41234/rpc', token: 'abc', label: 'Этот компьютер' }],
    ['desktop window without the start script', site({ desktop: true }), null],
    ['desktop window with a broken start script', site({ desktop: true, local: { port: 0, token: 'x' } }), null],
    ['browser over http', site({}), { kind: 'remote', url: 'ws://h:8080/rpc', token: null, label: 'h:8080' }],
    ['browser over https', site({ protocol: 'https:', host: 'srv.example' }),
      { kind: 'remote', url: 'wss://srv.example/rpc', token: null, label: 'srv.example' }],
    ['browser that happens to have the start script', site({ local: { port: 1, token: 't' } }),
      { kind: 'remote', url: 'ws://h:8080/rpc', token: null, label: 'h:8080' }],
  ])('%s', (_l, s, want) => {
    expect(chooseProvider(s)).toEqual(want);
  });
});
