import { useState } from 'react';
import { Dropdown, Dialog, PromptDialog, Icon, ConfirmDialog, radioTabIndex, useAction, usePicker, useRadioKeys, busyControl } from '../base';
import type { Host } from '../rpc/records';
import { hostsArea, useHosts } from './area';
import { GROUP_COLOR_NAMES, GROUP_COLORS, GROUP_ICON_NAMES, GROUP_ICONS, groupCounts, groupLook, groupRowNote, groupRowState, PRESET_GROUPS, type GroupLook } from './model';

/** A group's icon on its colour. */
export function GroupBadge({ look, size = 28 }: { look: GroupLook; size?: number }) {
  return (
    <span
      className={`group-badge${look.color ? '' : ' none'}`}
      style={{ width: size, height: size, ...(look.color ? { background: look.color } : {}) }}
    >
      <span aria-hidden="true" className="icon icon-fill" style={{ fontSize: Math.round(size * 0.6) }}>{look.icon}</span>
    </span>
  );
}

type Ask = null | 'new' | 'look' | 'rename' | 'delete';

/** The group of the selected hosts, with its menu. */
export function GroupRow({ selected }: { selected: readonly Host[] }) {
  const hosts = useHosts((s) => s.hosts);
  const groups = useHosts((s) => s.groups);
  const picker = usePicker();
  const moving = useAction();
  const saving = moving.busy;
  const [ask, setAsk] = useState<Ask>(null);

  const state = groupRowState(selected);
  const look = state.common === undefined ? { name: 'Разные группы', icon: 'folder_copy', color: null } : groupLook(state.common, groups);
  const ids = selected.map((h) => h.id);
  const inUse = groupCounts(hosts).filter((g): g is { name: string; count: number } => g.name !== null);
  const presets = PRESET_GROUPS.filter((p) => !inUse.some((g) => g.name === p.name));

  const run = (job: () => Promise<void>) => moving.run(job);
  const moveTo = (group: string | null) => {
    picker.close();
    if (state.common !== undefined && state.common === group) return;
    void run(() => hostsArea.setHostsGroup(ids, group));
  };
  const item = (key: string, icon: GroupLook, label: string, onClick: () => void, extra?: string) => (
    <button key={key} type="button" role="menuitem" className="menu-item" onClick={onClick}>
      <GroupBadge look={icon} size={22} />
      <span className="grow">{label}</span>
      {extra && <span className="muted small">{extra}</span>}
    </button>
  );
  const action = (icon: string, label: string, onClick: () => void, blocked: string | null, danger = false) => (
    <button
      type="button"
      role="menuitem"
      className={`menu-item${danger ? ' danger' : ''}`}
      disabled={!!blocked}
      title={blocked ?? undefined}
      onClick={() => {
        picker.close();
        onClick();
      }}
    >
      <Icon name={icon} />
      <span>{label}</span>
    </button>
  );

  const common = state.common ?? null;
  const count = common ? hosts.filter((h) => h.group === common).length : 0;

  return (
    <div className="group-row">
      {/* Busy, the button stays focusable (a disabled one would drop the keyboard's place). */}
      <button
        type="button"
        className="group-pick"
        aria-label={`Группа: ${state.label}`}
        aria-disabled={saving}
        {...picker.button}
        onClick={saving ? undefined : picker.button.onClick}
        onKeyDown={saving ? undefined : picker.button.onKeyDown}
      >
        <GroupBadge look={look} />
        <span className="grow">
          <span className="group-pick-name">{state.label}</span>
          <span className="muted small">{groupRowNote(selected, hosts, saving)}</span>
        </span>
        <Icon name="expand_more" />
      </button>
      {moving.error && <div className="alert">{moving.error}</div>}
      {picker.open && (
        <Dropdown anchor={picker.anchor} onClose={picker.close} from={picker.from} className="group-menu" label="Группа">
          {item('none', groupLook(null, groups), 'Без группы', () => moveTo(null))}
          {inUse.length > 0 && <div className="menu-head">Группы</div>}
          {inUse.map((g) => item(`g-${g.name}`, groupLook(g.name, groups), g.name, () => moveTo(g.name), String(g.count)))}
          {presets.length > 0 && <div className="menu-head">Заготовки</div>}
          {presets.map((p) => item(`p-${p.name}`, groupLook(p.name, groups), p.name, () => moveTo(p.name)))}
          <div className="menu-sep" role="separator" />
          {action('create_new_folder', 'Новая группа…', () => setAsk('new'), null)}
          {action('palette', 'Значок и цвет…', () => setAsk('look'), state.blocked)}
          {action('edit', 'Переименовать…', () => setAsk('rename'), state.blocked)}
          {action('folder_delete', 'Удалить группу', () => setAsk('delete'), state.blocked, true)}
        </Dropdown>
      )}
      {ask === 'new' && (
        <PromptDialog
          title="Новая группа"
          label="Название"
          confirm="Создать и перенести"
          onDone={(name) => {
            setAsk(null);
            if (name) void run(() => hostsArea.setHostsGroup(ids, name));
          }}
        />
      )}
      {ask === 'rename' && common && (
        <PromptDialog
          title="Переименовать группу"
          label="Название"
          initial={common}
          confirm="Переименовать"
          onDone={(name) => {
            setAsk(null);
            if (name && name !== common) void run(() => hostsArea.renameGroup(common, name));
          }}
        />
      )}
      {ask === 'look' && common && <LookDialog look={groupLook(common, groups)} onClose={() => setAsk(null)} />}
      {ask === 'delete' && common && (
        <ConfirmDialog
          title={`Удалить группу «${common}»?`}
          text={`Хостов в ней: ${count}. Сами подключения останутся — они просто перестанут быть в группе.`}
          confirm="Удалить группу"
          onClose={() => setAsk(null)}
          run={() => hostsArea.removeGroup(common)}
        />
      )}
    </div>
  );
}

/** Picks a group's icon and colour. */
function LookDialog({ look, onClose }: { look: GroupLook; onClose: () => void }) {
  const [icon, setIcon] = useState(look.icon);
  const [color, setColor] = useState(look.color ?? GROUP_COLORS[0]);
  const action = useAction();
  const iconKeys = useRadioKeys(8);
  const colorKeys = useRadioKeys();
  const save = () => action.run(() => hostsArea.saveGroupLook({ name: look.name, icon, color }), onClose);
  const iconChosen = GROUP_ICONS.includes(icon);
  const colorChosen = GROUP_COLORS.some((c) => c === color);
  return (
    <Dialog
      title="Значок и цвет"
      subtitle={look.name}
      onClose={onClose}
      width={440}
      error={action.error}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>Отмена</button>
          <button type="button" className="btn primary" {...busyControl(action.busy)} onClick={() => void save()}>Сохранить</button>
        </>
      }
    >
      <div className="look-preview">
        <GroupBadge look={{ name: look.name, icon, color }} size={40} />
        <span className="row-title">{look.name}</span>
      </div>
      <div className="icon-grid" role="radiogroup" aria-label="Значок" onKeyDown={iconKeys}>
        {GROUP_ICONS.map((name, i) => (
          <button
            key={name}
            type="button"
            role="radio"
            aria-checked={name === icon}
            aria-label={GROUP_ICON_NAMES[name] ?? 'Значок'}
            title={GROUP_ICON_NAMES[name]}
            tabIndex={radioTabIndex(name === icon, i === 0, iconChosen)}
            className={`icon-cell${name === icon ? ' on' : ''}`}
            onClick={() => setIcon(name)}
          >
            <Icon name={name} fill={name === icon} />
          </button>
        ))}
      </div>
      <div className="color-dots" role="radiogroup" aria-label="Цвет" onKeyDown={colorKeys}>
        {GROUP_COLORS.map((c, i) => (
          <button
            key={c}
            type="button"
            role="radio"
            aria-checked={c === color}
            aria-label={GROUP_COLOR_NAMES[c] ?? 'Цвет'}
            title={GROUP_COLOR_NAMES[c]}
            tabIndex={radioTabIndex(c === color, i === 0, colorChosen)}
            className={`color-dot${c === color ? ' on' : ''}`}
            style={{ background: c }}
            onClick={() => setColor(c)}
          />
        ))}
      </div>
    </Dialog>
  );
}
