import type { FilesTab } from '../store';
import { Icon } from '../base';

// Stand-ins for views that live in their own folders. Each is replaced in views.tsx once its
// folder provides the real view.

export function SectionPlaceholder({ title, icon }: { title: string; icon: string }) {
  return (
    <div className="page">
      <div className="page-head"><h2>{title}</h2></div>
      <div className="empty">
        <Icon name={icon} size={40} />
        <div>{title}</div>
      </div>
    </div>
  );
}

export function FilesPlaceholder({ tab }: { tab: FilesTab; active: boolean }) {
  return (
    <div className="page">
      <div className="page-head"><h2>{tab.title}</h2></div>
    </div>
  );
}
