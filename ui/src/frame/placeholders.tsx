import { NotBuilt } from '../base';

// Stand-ins for views that live in their own folders. Each is replaced in views.tsx once its
// folder provides the real view; until then the view says calmly that it is not built yet.

export function SectionPlaceholder({ title, icon }: { title: string; icon: string }) {
  return (
    <div className="page" data-region="main">
      <div className="page-head"><h2>{title}</h2></div>
      <NotBuilt what={title} icon={icon} />
    </div>
  );
}
