import { Icon } from '../base';

export const VERSION = '1.2.10';

export function AboutPage() {
  return (
    <div className="about">
      <div className="about-logo"><Icon name="satellite_alt" fill size={40} /></div>
      <div className="about-name">Orvanel</div>
      <div className="muted">SSH, SFTP и FTP клиент: терминал, файловый менеджер и проброс портов в одном окне</div>
      <div className="about-version">
        <span className="muted">Версия</span>
        <span className="mono">{VERSION}</span>
      </div>
    </div>
  );
}
