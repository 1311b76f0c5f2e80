import { describe, expect, it } from 'vitest';
import { readOutputFrame } from './frames';

const b64 = (text: string) => btoa(text);

describe('output frames read without a full parse', () => {
  it.each([
    ['a piece of output', `{"event":"shell.data","sessionId":"s-1","data":"${b64('ls -l\r\n')}"}`],
    ['one padding character', `{"event":"shell.data","sessionId":"abc","data":"${b64('ab')}"}`],
    ['empty data', '{"event":"shell.data","sessionId":"abc","data":""}'],
    ['an id of other letters', '{"event":"shell.data","sessionId":"сеанс 1/2","data":"QQ=="}'],
  ])('reads %s as JSON.parse would', (_label, text) => {
    const ev = readOutputFrame(text);
    expect(ev).not.toBeNull();
    expect(ev).toEqual(JSON.parse(text));
  });

  it.each([
    ['keys in another order', '{"sessionId":"s","event":"shell.data","data":"QQ=="}'],
    ['another event', '{"event":"shell.exit","sessionId":"s","data":"QQ=="}'],
    ['a field more', '{"event":"shell.data","sessionId":"s","data":"QQ==","n":1}'],
    ['spaces', '{"event":"shell.data", "sessionId":"s","data":"QQ=="}'],
    ['an escaped quote in the id', '{"event":"shell.data","sessionId":"a\\"","data":"QQ=="}'],
    ['an escape in the id', '{"event":"shell.data","sessionId":"a\\u0041","data":"QQ=="}'],
    ['a control character in the id', '{"event":"shell.data","sessionId":"a\tb","data":"QQ=="}'],
    ['an escape in the data', '{"event":"shell.data","sessionId":"s","data":"Q\\u0051=="}'],
    ['a quote inside the data', '{"event":"shell.data","sessionId":"s","data":"QQ","x":"=="}'],
    ['a line break in the data', '{"event":"shell.data","sessionId":"s","data":"QQ\n=="}'],
    ['padding in the middle', '{"event":"shell.data","sessionId":"s","data":"QQ==QQ=="}'],
    ['a cut frame', '{"event":"shell.data","sessionId":"s","data":"QQ=='],
    ['text after the object', '{"event":"shell.data","sessionId":"s","data":"QQ=="} '],
    ['no data', '{"event":"shell.data","sessionId":"s"}'],
    ['an id that never ends', '{"event":"shell.data","sessionId":"s'],
  ])('leaves %s to JSON.parse', (_label, text) => {
    expect(readOutputFrame(text)).toBeNull();
  });
});
