import { describe, expect, it } from 'vitest';
import { tabLabels } from './tabLabels';

describe('tab labels', () => {
  it.each([
    ['distinct titles stay as they are', ['web', 'db'], ['web', 'db']],
    ['a second and third tab of one title are numbered', ['web', 'db', 'web', 'web'], ['web', 'db', 'web (2)', 'web (3)']],
    ['two local terminals', ['Этот компьютер', 'Этот компьютер'], ['Этот компьютер', 'Этот компьютер (2)']],
  ])('%s', (_what, titles, want) => {
    const tabs = titles.map((title, i) => ({ id: `tab-${i + 1}`, title }));
    const labels = tabLabels(tabs);
    expect(tabs.map((t) => labels.get(t.id))).toEqual(want);
  });
});
